// Input from the caller and the operator, and the watchdog polls made while waiting.
// Every wait is one loop over the line and the local keyboard; a pass that finds nothing
// blocks in GiveTimeSlice instead of spinning. Unlike DOS, a terminal hands over keys in
// bursts (a paste, key repeat, typing over ssh), so a wait takes one key and leaves the rest
// for the next; and DEL is the backspace key in line editing, as Linux terminals send it.
#include "door/door.h"

namespace {

constexpr uint8_t KeyBackspace = 8;
constexpr uint8_t KeyTab = 9;
constexpr uint8_t KeyEnter = 13;
constexpr uint8_t KeyDelete = 127;
constexpr size_t MaxLineLength = 255;

}  // namespace

bool ReadRemoteByte(uint8_t& b) {
    Door.PollCount = static_cast<int16_t>(Door.PollCount + 1);
    ShowTimeLeft();
    DrawStatusLine();
    if (!Door.LocalMode && !ComCarrier(Door.ComPort)) CarrierLostExit();
    if (TimerExpired(Door.TimeLimitTimer)) TimeLimitExit();
    bool got = false;
    if (!Door.LocalMode && ComByteReady(Door.ComPort)) {
        ComReceiveByte(Door.ComPort, b);
        if (ComError != 0) {
            ConsoleMessageLn("");
            ConsoleMessageLn("\r\nLineError");
            // Only the receive side: what the caller is being sent stays queued.
            ComFlush(Door.ComPort, true, false);
        }
        got = true;
        TimerSet(Door.KeyboardTimer, KeyboardTimeoutSeconds);
    }
    if (!Door.LocalMode && TimerExpired(Door.KeyboardTimer)) KeyboardTimeoutExit();
    return got;
}

void ReadLocalKey(uint8_t& key) {
    key = LocalReadKey();
    if (key == 0 && LocalKeyWaiting()) {
        key = LocalReadKey();
        MapFunctionKey(key);
    }
}

void PollInput(uint8_t& key) {
    Door.PollCount = 0;
    key = 0;
    Door.RemoteTyped = false;
    uint8_t c = 0;
    while (key == 0) {
        if (!Door.LocalMode && ReadRemoteByte(c)) Door.RemoteTyped = true;
        // Read after the line, so a local key overwrites a remote byte of the same pass.
        if (LocalKeyWaiting()) ReadLocalKey(c);
        if (c != 0) {
            key = c;
        } else {
            GiveTimeSlice();
        }
        DrawStatusLine();
        ShowTimeLeft();
    }
}

void WaitKey(uint8_t& key) {
    if (!Door.LocalMode && TimerExpired(Door.KeyboardTimer)) KeyboardTimeoutExit();
    Door.LineCounter = 1;
    do {
        key = 0;
        PollInput(key);
    } while (key == 0);
}

uint8_t GetKey() {
    uint8_t key = 0;
    WaitKey(key);
    return key;
}

void ReadEditKey(uint8_t& key) {
    WaitKey(key);
    if (key == KeyDelete) key = KeyBackspace;
    bool keep =
        key == KeyBackspace || key == KeyTab || key == KeyEnter || (key >= 32 && key <= 126);
    if (!keep) key = '.';
}

void InputLine(std::string& line) {
    Door.LineCounter = 1;
    line.clear();
    uint8_t k = 0;
    do {
        ReadEditKey(k);
        if (k != KeyBackspace && k != KeyEnter) {
            if (line.size() < MaxLineLength) line.push_back(static_cast<char>(k));
            Print(std::string(1, static_cast<char>(k)));
        } else if (k == KeyBackspace && !line.empty()) {
            line.pop_back();
            Print("\b \b");
        }
    } while (k != KeyEnter);
    PrintLn("");
}

void InputNumber(int32_t& n) {
    std::string text;
    InputLine(text);
    if (!ParseWholeNumber(text, n)) n = 0;
}
