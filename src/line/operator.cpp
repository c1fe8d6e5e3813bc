// The operator's function keys and the chat that shares rows 19 to 24 of both screens.
// Function keys are only read inside a wait for input; they never reach the game. DEL, which
// Linux terminals send for Backspace, rubs out in the chat as backspace does.
#include "line/line.h"
#include "platform/keys.h"

namespace {

constexpr int32_t OperatorTimeStep = 120;
constexpr int ChatWrapColumn = 75;
const std::string ChatLineMark = "\xAF";
const std::string RubOut = "\b \b";

void OperatorFunction(uint8_t& key, int function);
void OperatorChat();

void ToggleStatusLine() {
    Door.StatusLineMode =
        Door.StatusLineMode == StatusCallerLine ? StatusKeysLine : StatusCallerLine;
    Door.PollCount = 0;
    Door.StatusRedrawPending = true;
    DrawStatusLine();
}

// The new time shows at once, not when the display's pacing next lets it.
void ShowTimeNow() {
    Door.TimeLeftCountdown = 0;
    ShowTimeLeft();
}

}  // namespace

void MapFunctionKey(uint8_t& key) {
    if (key >= ScanF1 && key <= ScanF10) {
        OperatorFunction(key, key - ScanF1 + 1);
    } else {
        key = 0;
    }
}

namespace {

void OperatorFunction(uint8_t& key, int function) {
    key = 0;
    switch (function) {
        case 1:
            ToggleStatusLine();
            break;
        case 2:
            if (!Door.InChat) {
                Door.InChat = true;
                OperatorChat();
                Door.InChat = false;
                // The wait in progress hands this byte to its caller.
                key = 3;
            }
            break;
        case 7:
            AddTime(OperatorTimeStep);
            break;
        case 8:
            RemoveTime(OperatorTimeStep);
            break;
        case 10:
            KickToHost();
            break;
        default:
            break;
    }
}

}  // namespace

void AddTime(int32_t seconds) {
    TimerSet(Door.TimeLimitTimer, TimerRemaining(Door.TimeLimitTimer) + seconds);
    ShowTimeNow();
}

void RemoveTime(int32_t seconds) {
    TimerSet(Door.TimeLimitTimer, TimerRemaining(Door.TimeLimitTimer) - seconds);
    ShowTimeNow();
}

namespace {

void ClearRows(int column, int first, int last) {
    for (int row = first; row <= last; ++row) {
        GotoXY(static_cast<int16_t>(column), static_cast<int16_t>(row));
        ClearToEol();
    }
}

void ChatNewLine(bool wrap) {
    if (ScreenWhereY() == 24) {
        ClearRows(1, 19, 21);
        GotoXY(1, 19);
        Print(ChatLineMark);
    } else if (wrap) {
        PrintLn("");
    }
    if (ScreenWhereY() == 22) {
        ClearRows(1, 22, 24);
        GotoXY(1, 22);
    }
}

void OperatorChat() {
    GotoXY(1, 19);
    SetColour(0, 11);
    Print(" With a blinding FLASH! A higher power appears before you!");
    ConsoleMessage("[ESC] to exit.");
    ClearToEol();
    SetColour(7, 0);
    ClearRows(1, 20, 24);
    GotoXY(1, 20);
    Print(ChatLineMark);
    SetForeground(11);

    bool remoteSide = false;  // the side that typed last
    int wrapColumn = 0;       // column after the last blank on this line, 0 for none
    std::string word;         // typed since that blank
    uint8_t k = 0;
    do {
        WaitKey(k);
        if (k == KeyDelete) k = KeyBackspace;
        if (Door.RemoteTyped != remoteSide) {
            SetForeground(Door.RemoteTyped ? 14 : 11);
            remoteSide = Door.RemoteTyped;
        }
        Print(std::string(1, static_cast<char>(k)));
        if (k == KeyBackspace) {
            Print(" \b");
            if (!word.empty()) word.pop_back();
        }
        if (k == KeyEnter) {
            if (ScreenWhereY() > 23) {
                ChatNewLine(false);
            } else {
                Print("\n");
                if (ScreenWhereY() == 22) ChatNewLine(false);
                Print(ChatLineMark);
            }
            wrapColumn = 0;
            word.clear();
        }
        if (k != ' ' && k != KeyBackspace && k != KeyEnter) word.push_back(static_cast<char>(k));
        if (k == ' ') {
            wrapColumn = ScreenWhereX();
            word.clear();
        }
        if (ScreenWhereX() > ChatWrapColumn) {
            if (wrapColumn == 0) {
                ChatNewLine(true);
            } else {
                // Rub out the unfinished word and carry it over to the new line.
                while (ScreenWhereX() > wrapColumn) Print(RubOut);
                ChatNewLine(true);
                Print(word);
            }
        }
    } while (k != KeyEscape);
    SetColour(7, 0);
    ClearRows(1, 19, 24);
}

}  // namespace
