// The chapel hall: its two menus with their wrong keys, the one ceremony a run may start,
// the state line of a ceremony going on, and the keys that lead to the priest and the door.
#include "chapel/hall_scenes.h"

namespace {

using hall_test::SceneTest;
using hall_test::Screens;

// Play takes a function without a result, so the two wrappers below leave the key that a menu
// returns here for the tests to read.
uint8_t MenuKey = 0;
void RunFullMenu() {
    MenuKey = FullHallMenu();
}
void RunShortMenu() {
    MenuKey = ShortHallMenu();
}

// The text ends right after the question, without a line end. A test adds the echoed key and
// "\r\n" to get what the screen shows once the key is typed.
const std::string FullMenu =
    "\r\n(T)ry to have a word with the priest\r\n(S)lip out to the monastery garden\r\n"
    "(H)ave a closer look at the icon\r\n(L)eave the chapel\r\n\r\nThe Chapel\r\n"
    "[T,S,H,L,?] \r\n\r\nWhat is your wish, Gawain? ";
// The same menu without the priest: both his entry and the T in the hotkey list are gone.
const std::string ShortMenu =
    "\r\n(S)lip out to the monastery garden\r\n(H)ave a closer look at the icon\r\n"
    "(L)eave the chapel\r\n\r\nThe Chapel\r\n[S,H,L,?] \r\n\r\nWhat is your wish, Gawain? ";
const std::string Room =
    "\r\nThe Chapel of St Ostrel - Inside the Chapel\r\n\r\n"
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n\r\n";

struct HallMenuTest : SceneTest {};

// Shown is the whole text expected before the key, and Hotkeys holds the keys that must end the
// menu at once.
struct MenuCase {
    void (*Menu)();
    const std::string* Shown;
    const char* Hotkeys;
};

TEST_F(HallMenuTest, EachMenuTakesItsHotkeys) {
    const MenuCase cases[] = {{RunFullMenu, &FullMenu, "TtSsHhLl?\r"},
                              {RunShortMenu, &ShortMenu, "SsHhLl?\r"}};
    for (const MenuCase& c : cases) {
        for (char key : std::string(c.Hotkeys)) {
            // A new scene for each key, because the text is compared whole and must hold one menu
            // and one echo.
            SetUp();
            Play(c.Menu, std::string(1, key));
            // The key comes back as it was typed: t stays t and is not turned into T, so a caller
            // has to handle both cases.
            EXPECT_EQ(MenuKey, static_cast<uint8_t>(key));
            EXPECT_EQ(Text(), *c.Shown + key + "\r\n") << "key " << int(key);
        }
    }
}

// After a wrong key this menu repeats just its name and the hotkey list, without the question, and
// waits on that line. Here x and 7 are refused and l ends it.
TEST_F(HallMenuTest, FullMenuWrongKeyWaitsAfterTheHotkeyList) {
    Play(RunFullMenu, "x7l");
    EXPECT_EQ(MenuKey, 'l');
    EXPECT_EQ(Text(), FullMenu + "x\r\n" + "\r\nThe Chapel\r\n[T,S,H,L,?] " + "7\r\n" +
                          "\r\nThe Chapel\r\n[T,S,H,L,?] " + "l\r\n");
}

TEST_F(HallMenuTest, ShortMenuRefusesThePriestAndPromptsAgain) {
    Play(RunShortMenu, "Tth");
    EXPECT_EQ(MenuKey, 'h');
    // Unlike the full menu, this one asks its question again after a wrong key. There is one line
    // end between the hotkeys and the question here, where the first showing has two.
    const std::string again = "\r\nThe Chapel\r\n[S,H,L,?] \r\nWhat is your wish, Gawain? ";
    EXPECT_EQ(Text(), ShortMenu + "T\r\n" + again + "t\r\n" + again + "h\r\n");
}

// The hall with a player whose way out is the plain leave: one pause.
struct HallTest : SceneTest {
    // The tests that loop call SetUp again for each case, and as this is an override they get
    // these four values back together with the fresh scene.
    void SetUp() override {
        SceneTest::SetUp();
        HostPlayerRecord.Level = 1;
        HostPlayerRecord.Gold = 500;
        HostPlayerRecord.BankGold = 0;
        HostPlayerRecord.Gems = 0;
    }
};

// The keys are the entry's pause, ?, Enter, L and the pause of the leave. A draw of 0 starts
// nothing, yet the state is still set, to 'n'.
TEST_F(HallTest, EvenDrawStartsNoCeremony) {
    Play(ChapelHall, " ?\rL ", {0});
    const std::string text = Text();
    const auto screens = Screens(text);
    EXPECT_EQ(Frame.Daily.EnteredToday, 1);
    EXPECT_EQ(Frame.Daily.CeremonyState, 'n');
    EXPECT_EQ(text.find("ceremony"), std::string::npos);
    // The entry, then three rooms, each followed by the clear after its key, then the leave.
    ASSERT_EQ(screens.size(), 8u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the screen begins with this text.
    EXPECT_EQ(screens[0].rfind("Remembering St Ostrel, the brave dragonslayer, you enter His "
                               "chapel.\r\n\r\n",
                               0),
              0u);
    EXPECT_EQ(CountOf(screens[0], "\r\n"), 9u);  // six lines and the pause's three
    // Neither ? nor Enter leaves the hall. Each just brings the same room and menu up once more.
    EXPECT_EQ(screens[1], Room + FullMenu + "?\r\n");
    EXPECT_EQ(screens[3], Room + FullMenu + "\r\r\n");
    EXPECT_EQ(screens[5], Room + FullMenu + "L\r\n");
    // The clear after the key and the clear that opens the next room follow each other directly,
    // which leaves an empty screen between them.
    EXPECT_EQ(screens[2], "");
    EXPECT_EQ(screens[7], "You leave the chapel...\r\n\r\n<MORE> \r\n\r\n");
}

// The keys are the entry's pause, the choir's pause, 1 and 2 for the mass, ? and L in the hall,
// and the pause of the leave. The draw of 1 is odd and starts a ceremony, and the 3 makes it the
// mass.
TEST_F(HallTest, OddDrawPlaysTheCeremonyBeforeTheFirstRoom) {
    Play(ChapelHall,
         " "
         " "
         "12"
         "?"
         "L"
         " ",
         {1, 3});
    EXPECT_EQ(Frame.Daily.CeremonyState, 'm');
    const auto screens = Screens(Text());
    // The entry with the ceremony is one screen, the two rooms with their clears are four, and the
    // leave is the last.
    ASSERT_EQ(screens.size(), 6u);
    // The choir: a blank line, two lines, an empty line, then the pause.
    const std::string& first = screens[0];
    // The 11 is the length of "<MORE> \r\n\r\n", 7 characters and two line ends of 2 each, so the
    // choir's text begins right behind the entry's pause.
    const size_t afterEntry = first.find("<MORE> \r\n\r\n") + 11;
    const size_t choirPause = first.find("<MORE> ", afterEntry);
    ASSERT_NE(choirPause, std::string::npos);
    const std::string choir = first.substr(afterEntry, choirPause - afterEntry);
    // One line end for the blank line, two for the lines of text, one for the empty line and one
    // that the pause puts before <MORE>: 1 + 2 + 1 + 1 = 5.
    EXPECT_EQ(CountOf(choir, "\r\n"), 5u);
    EXPECT_EQ(choir.rfind("\r\n", 0), 0u);
    EXPECT_EQ(choir.substr(choir.size() - 6), "\r\n\r\n\r\n");
    // The search starts at the choir's pause, so the reward must come after the choir has sung.
    EXPECT_NE(first.find("You recieve five percent more experience.", choirPause),
              std::string::npos);
    // The first room has no state line, the later ones have it.
    EXPECT_EQ(screens[1], Room + ShortMenu + "?\r\n");
    EXPECT_EQ(screens[3], Room +
                              "The mass is still going on, the congregation is singing a "
                              "psalm.\r\n" +
                              ShortMenu + "L\r\n");
}

// Draw decides whether there is a ceremony, Pick which one, Letter is the state it leaves behind,
// and CeremonyKeys are the keys it takes after the choir's pause.
struct DrawCase {
    int32_t Draw, Pick;
    uint8_t Letter;
    const char* CeremonyKeys;
};

TEST_F(HallTest, TheSecondDrawPicksTheCeremony) {
    // Scripted draws are taken modulo the range, so values at and past the end of each range
    // (100 and 101 of 0..99, 4 and 5 of 0..3) tell a range that is one too wide or too narrow.
    const DrawCase cases[] = {
        {1, 0, 'f', "1"},  {1, 1, 'w', "1234"},  {1, 2, 'c', "12"}, {1, 3, 'm', "12"},
        {1, 4, 'f', "1"},  {99, 5, 'w', "1234"}, {0, 0, 'n', ""},   {98, 1, 'n', ""},
        {100, 1, 'n', ""}, {101, 0, 'f', "1"},
    };
    for (const DrawCase& c : cases) {
        SetUp();
        Play(ChapelHall, std::string(" ") + (c.Letter == 'n' ? "" : " ") + c.CeremonyKeys + "L ",
             {c.Draw, c.Pick});
        EXPECT_EQ(Frame.Daily.CeremonyState, c.Letter) << "draws " << c.Draw << ", " << c.Pick;
        const bool full = c.Letter == 'n' || c.Letter == 'f';
        EXPECT_NE(Text().find(Room + (full ? FullMenu : ShortMenu) + "L\r\n"), std::string::npos)
            << "draws " << c.Draw << ", " << c.Pick;
    }
}

// Line is the sentence shown between the rule and the menu, and Full tells which of the two menus
// follows it.
struct StateCase {
    uint8_t State;
    const char* Line;  // nullptr: none
    bool Full;
};

TEST_F(HallTest, CeremonyGoingOnShowsOnEveryPass) {
    // The letter x stands for no known ceremony. It gets no state line and the short menu, so the
    // short menu is what an unexpected state falls back to.
    const StateCase cases[] = {
        {'f', "The funeral is still going on and the choir is singing a sad psalm.", true},
        {'w', "This wedding seems to be one of the longer ones...", false},
        {'c', "A boy choir is singing at the christening of the little girl.", false},
        {'m', "The mass is still going on, the congregation is singing a psalm.", false},
        {'x', nullptr, false},
    };
    for (const StateCase& c : cases) {
        SetUp();
        Frame.Daily.CeremonyState = c.State;
        // An odd draw starts nothing once a ceremony has been seen.
        Play(ChapelHall, " ?L ", {1, 0});
        const auto screens = Screens(Text());
        ASSERT_EQ(screens.size(), 6u) << c.State;
        // A state without a line adds nothing at all, not even an empty line.
        const std::string line = c.Line ? std::string(c.Line) + "\r\n" : "";
        const std::string& menu = c.Full ? FullMenu : ShortMenu;
        // With the state set before the visit, the line shows in the first room too, unlike in a
        // run that has just held the ceremony itself.
        EXPECT_EQ(screens[1], Room + line + menu + "?\r\n") << c.State;
        EXPECT_EQ(screens[3], Room + line + menu + "L\r\n") << c.State;
        EXPECT_EQ(Frame.Daily.CeremonyState, c.State);
    }
}

// The funeral keeps the full menu, so t leads to the priest. Key 1 is answered there, and the talk
// takes one of the four user fights.
TEST_F(HallTest, PriestIsReachedFromTheFullMenu) {
    Frame.Daily.CeremonyState = 'f';
    HostPlayerRecord.UserFights = 4;
    Play(ChapelHall, " t1L ", {0});
    EXPECT_EQ(int{HostPlayerRecord.UserFights}, 3);
    EXPECT_EQ(Frame.Daily.PriestVisited, 1);
    EXPECT_NE(Text().find("You loose 1 user fight."), std::string::npos);
}

TEST_F(HallTest, GardenAndIconAreReachedAndLeadBack) {
    TempDir moduleDir;
    for (const char* name : {"OSTRTEXT.DAT", "wishlist.dat"})
        WriteWholeFile(moduleDir.File(name),
                       ReadWholeFile(std::string(OSTREL_SOURCE_DIR) + "/data/" + name));
    DoorSession.ProgramDirectory = moduleDir.Path;
    // The entry's pause; no at the garden gate; the icon's approach and back; leave.
    Play(ChapelHall,
         " "
         "sn"
         "H g"
         "L ",
         {0});
    const std::string text = Text();
    const size_t garden = text.find("Do you want to walk into the garden?");
    const size_t icon = text.find("[R,L,G,?] ");
    ASSERT_NE(garden, std::string::npos);
    ASSERT_NE(icon, std::string::npos);
    EXPECT_LT(garden, icon);
    EXPECT_EQ(CountOf(text, Room + FullMenu), 3u);
    EXPECT_NE(text.find("\fYou leave the chapel..."), std::string::npos);
}

// T is a wrong key in the short menu: it is refused, L then leaves, and neither the priest's flag
// nor the four user fights change.
TEST_F(HallTest, PriestIsNotReachedDuringAWedding) {
    Frame.Daily.CeremonyState = 'w';
    HostPlayerRecord.UserFights = 4;
    Play(ChapelHall, " TL ", {0});
    EXPECT_EQ(Frame.Daily.PriestVisited, 0);
    EXPECT_EQ(int{HostPlayerRecord.UserFights}, 4);
}

}  // namespace
