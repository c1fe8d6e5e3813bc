// wishlist.dat of any bytes: the notes are read and shown, then a wish is left, and the file
// written back holds the fourteen newer notes as read, then the new one.
#include <vector>

#include "fuzz.h"
#include "support/harness.h"

namespace {

const std::string Note = "`2[`0Gawain`2]`3 fuzz wish";

void ReadThenLeave() {
    ReadWishes();
    LeaveWish();
}

// The notes as the icon reads them: the first 15 lines cut to 255, missing ones empty.
std::vector<std::string> NotesOnDisk() {
    std::vector<std::string> notes(WishCount);
    TextReader t;
    if (TextOpen(t, FuzzScratchDir() + "wishlist.dat") != DosOk) return {};
    int error = DosOk;
    for (std::string& note : notes) {
        if (!TextReadLine(t, note, 255, &error)) break;
    }
    TextClose(t);
    return notes;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size) {
    FuzzStartDoor("\rfuzz wish\rY\r\r\r");
    // A note's column code may fill the page, and the <More> it brings would take a key the
    // script means for the wish.
    Door.PagingEnabled = false;
    FuzzWriteScratch("wishlist.dat", data, size);
    std::vector<std::string> before = NotesOnDisk();
    int code = RunProgram(ReadThenLeave);
    FuzzCheck(code == 0, "the icon ended the run with an error");
    std::vector<std::string> after = NotesOnDisk();
    FuzzCheck(after.size() == WishCount && before.size() == WishCount, "wishlist.dat lost");
    FuzzCheck(after.back() == Note, "the new note is not the newest");
    FuzzCheck(std::equal(before.begin() + 1, before.end(), after.begin()),
              "an older note changed when a wish was left");
    return 0;
}
