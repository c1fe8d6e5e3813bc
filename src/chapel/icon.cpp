// The icon in the chapel hall and the wish notes pinned to it. The notes are the frame's
// wishlist.dat, shared by every node; this scene only reads them and offers one more.
#include <string>

#include "chapel/chapel.h"

namespace {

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
        uint8_t key = ReadEchoedKey();
        if (KeyIn(key, "RLG?\r")) return key;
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
        if (KeyIs(key, 'R')) {
            ReadWishes();
        } else if (KeyIs(key, 'L')) {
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
    // A damaged name or a tab in the wish must not split the note over lines of the file.
    std::string note = OneLine("`2[`0" + HostName() + "`2]`3 " + wish);
    if (note.size() > WishNoteMax) note.resize(WishNoteMax);
    BlankLine();
    PrintLn(note);
    BlankLine();
    PrintLn("`2Leave this note here? (`0Y`2/`0n`2)");
    uint8_t key = 0;
    WaitKey(key);
    if (AnswersNo(key)) {
        BlankLine();
        PrintLn("`2Okay. Be that way.");
        Delay(2000);
        return;
    }
    WishList notes = StoreWish(note);
    ClearScreen();
    ShowNotes(notes);
    PauseForMore();
}
