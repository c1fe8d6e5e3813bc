// Shared set-up for the output, ANSI and status-line tests: a running remote door on the
// in-memory line (or a local one), the local window rows 1 to 24, and readers for what the
// caller received and what the grid shows.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "test_input_fixture.h"

constexpr char Esc = 27;

// ESC followed by `rest`, so expected bytes read as the sequences they are.
inline std::string Csi(const std::string& rest) {
    return std::string(1, Esc) + "[" + rest;
}

class DoorOutputTest : public ::testing::Test {
   protected:
    void SetUp() override { StartRemote(); }

    void StartRemote() {
        StartDoorForTest(false);
        Prepare();
    }

    // A local run, but with the in-memory line open so any byte given to it would show.
    void StartLocal() {
        StartDoorForTest(true);
        ComSelectDriver(&MemoryLineDriver);
        ComOpen(Door.ComPort, 0, ComReceiveSize, ComTransmitSize);
        Prepare();
    }

    // A forced exit saves the host record, so the run has a PLAYER.DAT as a real one does.
    void Prepare() {
        WritePlayerFile(HostDir.File("PLAYER.DAT"), {MakeHostRecord("Gawain", 5, 100)});
        DoorSession.HostRecordPath = HostDir.File("PLAYER.DAT");
        AnsiInit(DoorAnsiHooks);
        ScreenWindow(1, 1, ScreenColumns, 24);
        Forget();
    }

    std::string Sent() {
        ComDrain();
        return MemoryLineSent();
    }

    void Forget() {
        ComDrain();
        MemoryLineClearSent();
    }

    TempDir HostDir;

    static Cell At(int x, int y) { return Screen.Cells[y - 1][x - 1]; }
    // Characters of row y from column x on, `n` of them.
    static std::string RowText(int y, int x, int n) { return ScreenRowText(y).substr(x - 1, n); }
};
