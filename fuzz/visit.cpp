// A whole visit driven by the caller: any keystrokes, any draws, any of hostsim's sample
// players. Whatever the caller types, the run ends in order, touches no other player's record
// and leaves the module's files whole and no lock behind.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "fuzz.h"
#include "hostsim.h"
#include "support/harness.h"

namespace {

constexpr int PlayerCount = 5;  // rich, poor, one user fight, no gems, charm 1

const std::vector<HostRecord>& Players() {
    static const std::vector<HostRecord> players = [] {
        std::vector<HostRecord> p;
        for (int i = 0; i < PlayerCount; ++i) p.push_back(SamplePlayer(i));
        return p;
    }();
    return players;
}

size_t CountLines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace

int FuzzOne(const uint8_t* data, size_t size) {
    // One byte picks the player, four are the first draws, the rest is what the caller types.
    if (size < 5) return 0;
    Visit v;
    const int player = data[0] % PlayerCount;
    RandomScript({data[1], data[2], data[3], data[4]});
    const std::string playerFile = v.HostDir.File("PLAYER.DAT");
    WritePlayerFile(playerFile, Players());
    WriteWholeFile(v.HostDir.File("INFO.1"), MakeDropFile(player, 30, 1));
    MemoryLineFeed(std::string(reinterpret_cast<const char*>(data + 5), size - 5));

    FuzzCheck(v.Run() == 0, "a visit ended with an error");
    const std::string after = ReadWholeFile(playerFile);
    FuzzCheck(after.size() == Players().size() * HostRecordSize, "PLAYER.DAT changed its size");
    for (int i = 0; i < PlayerCount; ++i) {
        if (i == player) continue;
        FuzzCheck(
            std::memcmp(after.data() + i * HostRecordSize, &Players()[i], HostRecordSize) == 0,
            "another player's record changed");
    }
    FuzzCheck(ReadWholeFile(v.ModuleDir.File("osplayer.dat")).size() == 29u * DailyRecordCount,
              "osplayer.dat is not whole");
    FuzzCheck(CountLines(ReadWholeFile(v.ModuleDir.File("wishlist.dat"))) <= WishCount,
              "wishlist.dat holds more than the newest notes");
    FuzzCheck(access(v.ModuleDir.File("wait").c_str(), F_OK) != 0, "the lock was left behind");
    return 0;
}
