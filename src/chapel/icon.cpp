// The icon in the chapel hall and the wish notes pinned to it, shared by every node through
// wishlist.dat (the newest 15 notes, oldest first). A note is written under the module's lock
// after reading the file again, and lands through a rename, so no node loses another's note.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "chapel/chapel.h"

namespace {

using WishList = std::array<std::string, WishCount>;

constexpr size_t NoteMaxLength = 255;

std::string WishFilePath() {
    return Door.ProgramDirectory + "wishlist.dat";
}

// The first 15 lines of the file, each cut to 255; missing ones stay empty. Returns a DOS
// error.
int LoadWishFile(WishList& notes) {
    for (std::string& note : notes) note.clear();
    TextReader reader;
    int error = TextOpen(reader, WishFilePath());
    if (error != DosOk) return error;
    for (std::string& note : notes) {
        if (!TextReadLine(reader, note, NoteMaxLength, &error)) {
            note.clear();
            break;
        }
    }
    int closeError = TextClose(reader);
    return error != DosOk ? error : closeError;
}

WishList ReadWishFile() {
    WishList notes;
    int error = LoadWishFile(notes);
    if (error != DosOk) RunError(error);
    return notes;
}

// Writes the notes beside the file and renames them over it, so a failed write leaves the old
// notes in place. Returns a DOS error.
int WriteWishFile(const WishList& notes) {
    std::string target = ResolvePath(WishFilePath());
    // A linked file is replaced where it really lives, keeping the link.
    if (char* real = ::realpath(target.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    std::string temp = target + "." + std::to_string(getpid()) + ".tmp";
    DosFile file;
    int error = FileOpen(file, temp, FileMode::Create);
    if (error != DosOk) return error;
    struct stat old;
    if (::stat(target.c_str(), &old) == 0) ::fchmod(file.Fd, old.st_mode & 07777);  // as it was
    for (const std::string& note : notes) {
        if (error == DosOk) error = TextWriteLine(file, note);
    }
    if (error == DosOk) error = FileSync(file);
    int closeError = FileClose(file);
    if (error == DosOk) error = closeError;
    if (error == DosOk) error = FileRename(temp, target);
    if (error != DosOk) FileDelete(temp);
    return error;
}

// The accepted note goes in as the newest, against the file as it is now; the lock is let go
// before any error ends the run.
WishList StoreNote(const std::string& note) {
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

void ShowNotes(const WishList& notes) {
    BlankLine();
    BlankLine();
    PrintLn("`2Some notes are hard to read, but you find these attached to the icon:");
    BlankLine();
    BlankLine();
    for (const std::string& note : notes) {
        Print("   ");
        PrintLn(note);
    }
}

const char* const IconApproach[] = {
    "You walk up to an old icon of a saint that hangs on the wall beside",
    "the altar. It is covered all over with small notes and scraps of",
    "paper, and you understand that the people come here with their wishes.",
    "You lean closer to read some of them. One note reads:",
};
const char* const IconMenu[] = {
    "(`5R`2)ead the notes",
    "(`5L`2)eave a note",
    "(`5G`2)o back",
};

uint8_t IconKey() {
    for (;;) {
        BlankLine();
        PrintLn("`5The Icon");
        PrintLn("`8[R,L,G,?] ");
        BlankLine();
        WishPrompt();
        uint8_t key = GetKey();
        EchoKey(key);
        if (key != 0 &&
            std::string_view("RrLlGg?\r").find(static_cast<char>(key)) != std::string_view::npos) {
            return key;
        }
    }
}

}  // namespace

void VisitIcon() {
    ClearScreen();
    BlankLine();
    PrintLn("`%The Chapel of St Ostrel -`2 the Icon");
    BlankLine();
    PrintRuleLine();
    BlankLine();
    PrintStory(IconApproach);
    BlankLine();
    PrintLn("Dear St Ostrel, please let me find someone to go out with me.");
    Print("I feel so lonely, my soul is empty! Thanks in advance from `0");
    Print(HostName());
    PrintLn("`0.");
    BlankLine();
    PrintLn("What? You never wrote that! Somebody must be playing tricks on you.");
    PauseForMore();
    for (;;) {
        BlankLine();
        PrintStory(IconMenu);
        uint8_t key = IconKey();
        if (key == 'R' || key == 'r') {
            ReadWishes();
        } else if (key == 'L' || key == 'l') {
            LeaveWish();
        } else if (key != '?') {
            return;
        }
    }
}

void ReadWishes() {
    ClearScreen();
    WishList notes = ReadWishFile();
    ShowNotes(notes);
    PauseForMore();
    ClearScreen();
}

void LeaveWish() {
    ClearScreen();
    ReadWishFile();  // the file must be there before a wish is typed
    BlankLine();
    BlankLine();
    PrintLn("`2Enter your wish. (Max 55 characters)");
    BlankLine();
    Print("`2> `0");
    std::string wish;
    InputLine(wish);
    if (wish.empty()) return;
    if (wish.size() > static_cast<size_t>(WishMaxLength)) wish.resize(WishMaxLength);

    BlankLine();
    PrintLn("`2You wrote: `0");
    std::string note = "`2[`0" + HostName() + "`2]`3 " + wish;
    if (note.size() > NoteMaxLength) note.resize(NoteMaxLength);
    BlankLine();
    PrintLn(note);
    BlankLine();
    PrintLn("`2Leave this note here? (`0Y`2/`0n`2)");
    uint8_t key = 0;
    WaitKey(key);
    if (key == 'N' || key == 'n') {
        BlankLine();
        PrintLn("`2Okay. Be that way.");
        Delay(2000);
        return;
    }
    WishList notes = StoreNote(note);
    ClearScreen();
    ShowNotes(notes);
    PauseForMore();
}
