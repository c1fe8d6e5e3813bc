// wishlist.dat, the wish notes every node shares (the newest 15, oldest first). A note is added
// under the module's lock against the file as it is then, and lands through ReplaceFile, so no
// node loses another's note and a failed write leaves the old notes in place.
#include <string>
#include <utility>

#include "frame/frame.h"

namespace {

std::string WishFilePath() {
    return DoorSession.ProgramDirectory + "wishlist.dat";
}

// The first 15 lines of the file, each cut to 255; missing ones stay empty. Returns a DOS
// error.
int LoadWishFile(WishList& notes) {
    for (std::string& note : notes) note.clear();
    TextReader reader;
    int error = TextOpen(reader, WishFilePath());
    if (error != DosOk) return error;
    for (std::string& note : notes) {
        if (!TextReadLine(reader, note, WishNoteMax, &error)) {
            note.clear();
            break;
        }
    }
    int closeError = TextClose(reader);
    return error != DosOk ? error : closeError;
}

// The notes as CR LF lines through ReplaceFile. Returns a DOS error.
int WriteWishFile(const WishList& notes) {
    std::string text;
    for (const std::string& note : notes) text += note + "\r\n";
    return ReplaceFile(WishFilePath(), text);
}

}  // namespace

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    }
    return text;
}

WishList ReadWishFile() {
    WishList notes;
    int error = LoadWishFile(notes);
    if (error != DosOk) RunError(error);
    return notes;
}

// The lock is let go before any error ends the run.
WishList StoreWish(const std::string& note) {
    TakeLock();
    WishList notes;
    int error = LoadWishFile(notes);
    if (error == DosOk) {
        for (int i = 1; i < WishCount; ++i) notes[i - 1] = std::move(notes[i]);
        notes[WishCount - 1] = note;
        error = WriteWishFile(notes);
    }
    ReleaseLock();
    if (error != DosOk) RunError(error);
    return notes;
}
