// What every scene shares: story passages, the echo of a key, the rule line and the matching of
// a menu key in either case. A scene's own text stays in its file.
#include <string>

#include "chapel/chapel.h"

void PrintStory(const char* const* lines, size_t count) {
    for (size_t i = 0; i < count; ++i) PrintLn(lines[i]);
}

void PrintRuleLine() {
    std::string rule = "`1";
    for (int i = 0; i < 38; ++i) rule += "-=";
    PrintLn(rule + "-");
}

namespace {

void EchoKey(uint8_t key) {
    PrintLn(std::string(1, static_cast<char>(key)));
}

}  // namespace

uint8_t ReadEchoedKey() {
    uint8_t key = GetKey();
    EchoKey(key);
    return key;
}

bool KeyIs(uint8_t key, char letter) {
    if (key == static_cast<uint8_t>(letter)) return true;
    return letter >= 'A' && letter <= 'Z' && key == static_cast<uint8_t>(letter + ('a' - 'A'));
}

bool KeyIn(uint8_t key, const char* letters) {
    for (const char* k = letters; *k != '\0'; ++k) {
        if (KeyIs(key, *k)) return true;
    }
    return false;
}

bool AnswersNo(uint8_t key) {
    return KeyIs(key, 'N');
}
