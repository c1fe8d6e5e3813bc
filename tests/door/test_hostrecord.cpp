// The player's record in PLAYER.DAT: what is read, what is written back, and that every byte
// the door does not own comes back as it was.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "door/test_host_fixture.h"

namespace {

using HostRecordTest = HostDirFixture;

// Player numbers count from 0: SetUp stores player 1, which is Records[1], Morgana, and not the
// first record.
TEST_F(HostRecordTest, LoadReadsThePlayersRecordWhole) {
    ASSERT_EQ(RunWhole(LoadHostRecord), 0);
    EXPECT_TRUE(DoorSession.HostRecordLoaded);
    // Comparing raw bytes also covers the parts of the record that have no field of their own
    // meaning here.
    EXPECT_EQ(RecordBytes(HostPlayerRecord), RecordBytes(Records[1]));
    EXPECT_EQ(HostName(), "Morgana");
    // The braces make a copy. Gold starts at byte 109, so the record is packed, and the check
    // macros take references, which cannot bind to a packed field.
    EXPECT_EQ(int{HostPlayerRecord.Level}, 7);
    EXPECT_EQ(int{HostPlayerRecord.Gold}, 45000);
}

TEST_F(HostRecordTest, SaveWritesOnlyThePlayersRecordAndCarriesUntouchedBytes) {
    ASSERT_EQ(RunWhole(LoadHostRecord), 0);
    HostPlayerRecord.Gold = 14000;
    HostPlayerRecord.Charm = -3;
    HostPlayerRecord.Experience = 123456;
    ASSERT_EQ(RunWhole(SaveHostRecord), 0);

    // Here expected holds what is on disk after the save, and want holds what should be there.
    std::string expected = ReadWholeFile(PlayerPath());
    HostRecord changed = Records[1];
    changed.Gold = 14000;
    changed.Charm = -3;
    changed.Experience = 123456;
    // Comparing the whole file shows that both neighbours are untouched and that the file has kept
    // its length.
    std::string want = RecordBytes(Records[0]) + RecordBytes(changed) + RecordBytes(Records[2]);
    EXPECT_EQ(expected, want);
    EXPECT_TRUE(DoorSession.HostRecordLoaded);
}

TEST_F(HostRecordTest, FieldOffsetsMatchTheHostLayout) {
    // The four bytes of this amount all differ, so their order can be seen: the low byte 0x04 is
    // at 109 and the high byte 0x01 at 112, little-endian as the file needs.
    HostRecord r = MakeHostRecord("Gawain", 3, 0x01020304);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
    // The name is stored as a length byte followed by its letters, with no terminator to rely on.
    EXPECT_EQ(b[0], 6);
    EXPECT_EQ(std::memcmp(b + 1, "Gawain", 6), 0);
    EXPECT_EQ(b[109], 0x04);
    EXPECT_EQ(b[112], 0x01);
    EXPECT_EQ(b[127], 3);
    EXPECT_EQ(b[155], 5);
    EXPECT_EQ(b[170], 1);
}

TEST_F(HostRecordTest, EmergencySaveWithoutLoadClearsTheTwoBytesOfTheStoredRecord) {
    // Nothing was loaded, so memory holds filler. The save must read the stored record first, or
    // these 0x11 bytes would replace the player's data.
    std::memset(&HostPlayerRecord, 0x11, sizeof HostPlayerRecord);
    ASSERT_EQ(RunWhole(EmergencySave), 0);
    EXPECT_TRUE(DoorSession.HostRecordLoaded);
    HostRecord want = Records[1];
    want.EmergencyClearA = 0;
    want.EmergencyClearB = 0;
    EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), 1)), RecordBytes(want));
    EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), 0)), RecordBytes(Records[0]));
    EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), 2)), RecordBytes(Records[2]));
}

// With a record already loaded, the save must not read it afresh over memory, or the visit's
// changes would be lost. Only the two cleared fields differ from what memory held.
TEST_F(HostRecordTest, EmergencySaveAfterLoadKeepsTheGamesChanges) {
    ASSERT_EQ(RunWhole(LoadHostRecord), 0);
    HostPlayerRecord.Gems = 2;
    HostPlayerRecord.Bytes171[10] = 0x77;  // a byte the door does not own, changed in memory
    ASSERT_EQ(RunWhole(EmergencySave), 0);
    HostRecord want = Records[1];
    want.Gems = 2;
    want.Bytes171[10] = 0x77;
    want.EmergencyClearA = 0;
    want.EmergencyClearB = 0;
    EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), 1)), RecordBytes(want));
}

// Another node writes the player's record meanwhile: what it wrote stays wherever the visit
// left the field alone, each field whole, and a forced end still writes the player as gone.
TEST_F(HostRecordTest, SaveKeepsTheHostsWritesToFieldsTheVisitLeftAlone) {
    for (void (*save)() : {SaveHostRecord, EmergencySave}) {
        WritePlayerFile(PlayerPath(), Records);
        DoorSession.HostRecordLoaded = false;
        ASSERT_EQ(RunWhole(LoadHostRecord), 0);
        // The loaded amount was 45000 and both sides then change it. On such a clash the visit's
        // value goes in whole, so the file ends with 0x00020000 and not a mixture with 0x0001ffff.
        HostPlayerRecord.Gold = 0x00020000;  // the visit's change
        std::vector<HostRecord> host = Records;
        host[1].Gold = 0x0001ffff;  // theirs, every byte unlike ours but one
        host[1].Experience = 99;
        host[1].Bytes129[0] = 4;  // the day counter
        host[1].EmergencyClearA = 5;
        host[0].Charm = 12;
        WritePlayerFile(PlayerPath(), host);
        ASSERT_EQ(RunWhole(save), 0);

        std::vector<HostRecord> want = host;
        want[1].Gold = 0x00020000;
        // The host wrote 5 and the visit never touched this field, so a normal save keeps the 5.
        // EmergencySave sets both fields to 0 regardless.
        if (save == EmergencySave) want[1].EmergencyClearA = want[1].EmergencyClearB = 0;
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), int(i))), RecordBytes(want[i]))
                << i;
        // The next save starts from what this one wrote.
        ASSERT_EQ(RunWhole(SaveHostRecord), 0);
        // Nothing changed in memory since the last save, so a second one must leave the record as
        // it is.
        EXPECT_EQ(RecordBytes(ReadPlayerRecord(PlayerPath(), 1)), RecordBytes(want[1]));
    }
}

// The host's maintenance deleted the player and packed the file, or cut it: the record number
// now names another player or nothing: the save stops as at a record past the end, and no
// later save of the run writes there.
TEST_F(HostRecordTest, RecordNowAnotherPlayersOrGoneIsNeverWritten) {
    // In the first file Percival has moved up to number 1, in the second there is no number 1 at
    // all.
    const std::vector<std::vector<HostRecord>> hosts = {{Records[0], Records[2]}, {Records[0]}};
    for (const std::vector<HostRecord>& host : hosts) {
        WritePlayerFile(PlayerPath(), Records);
        // This mark outlasts a single save and stops later ones, so the second round has to start
        // without it.
        DoorSession.HostRecordGone = false;
        DoorSession.HostRecordLoaded = false;
        ASSERT_EQ(RunWhole(LoadHostRecord), 0);
        HostPlayerRecord.Gold = 1;
        WritePlayerFile(PlayerPath(), host);
        const std::string before = ReadWholeFile(PlayerPath());
        // 100 is the code for a read past the end, used here even when another player's record
        // does exist at that number.
        EXPECT_EQ(RunWhole(SaveHostRecord), 100);
        EXPECT_EQ(RunWhole(EmergencySave), 0);
        // Without a loaded record EmergencySave would normally read the stored one and clear two
        // of its fields. Here that would hit Percival, so the run must still remember that the
        // record is gone.
        DoorSession.HostRecordLoaded = false;
        EXPECT_EQ(RunWhole(EmergencySave), 0);
        EXPECT_EQ(ReadWholeFile(PlayerPath()), before) << host.size();
    }
}

TEST_F(HostRecordTest, MissingPlayerFileStopsWithTwoAndIsNotCreated) {
    std::remove(PlayerPath().c_str());
    EXPECT_EQ(RunWhole(LoadHostRecord), 2);
    EXPECT_EQ(ExitChain.RunErrorCode, 2);
    EXPECT_FALSE(DoorSession.HostRecordLoaded);
    EXPECT_FALSE(FileExistsOnDisk(PlayerPath()));
    // Saving must fail like loading and not create a file that would hold only this one record.
    EXPECT_EQ(RunWhole(SaveHostRecord), 2);
    EXPECT_FALSE(FileExistsOnDisk(PlayerPath()));
}

TEST_F(HostRecordTest, RecordPastTheEndStopsWithHundredAndLeavesTheFile) {
    const std::string before = ReadWholeFile(PlayerPath());
    // Three records have the numbers 0 to 2, so 3 is the first past the end, and 65535 is the
    // largest a uint16_t can hold.
    for (uint16_t player : {uint16_t{3}, uint16_t{65535}}) {
        Door.Drop.PlayerNumber = player;
        DoorSession.HostRecordLoaded = false;
        EXPECT_EQ(RunWhole(LoadHostRecord), 100) << player;
        EXPECT_FALSE(DoorSession.HostRecordLoaded);
        EXPECT_EQ(RunWhole(EmergencySave), 100) << player;
        EXPECT_EQ(ReadWholeFile(PlayerPath()), before);
    }
}

TEST_F(HostRecordTest, ShortLastRecordIsAReadPastTheEnd) {
    std::string bytes = ReadWholeFile(PlayerPath());
    // Leaves two full records and the first 100 bytes of the third. Number 2 therefore starts
    // inside the file but cannot be read whole, and counts as past the end.
    bytes.resize(2 * HostRecordSize + 100);
    WriteWholeFile(PlayerPath(), bytes);
    Door.Drop.PlayerNumber = 2;
    std::memset(&HostPlayerRecord, 0x11, sizeof HostPlayerRecord);
    EXPECT_EQ(RunWhole(LoadHostRecord), 100);
    EXPECT_FALSE(DoorSession.HostRecordLoaded);
    EXPECT_EQ(ReadWholeFile(PlayerPath()), bytes);
}

// The save must go back to the name found on disk; a new PLAYER.DAT beside it would split the
// players' data in two.
TEST_F(HostRecordTest, PlayerFileFoundInAnyCase) {
    std::rename(PlayerPath().c_str(), Host.File("player.dat").c_str());
    ASSERT_EQ(RunWhole(LoadHostRecord), 0);
    HostPlayerRecord.Gold = 1;
    ASSERT_EQ(RunWhole(SaveHostRecord), 0);
    EXPECT_EQ(int{ReadPlayerRecord(Host.File("player.dat"), 1).Gold}, 1);
    EXPECT_NE(access(Host.File("PLAYER.DAT").c_str(), F_OK), 0);
}

TEST_F(HostRecordTest, FileErrorsStopWithTheirNumber) {
    struct Case {
        FileOp Op;
        int Error;
        void (*Body)();
    };
    const Case cases[] = {
        {FileOp::Open, DosAccessDenied, LoadHostRecord},
        {FileOp::Read, DosReadPastEnd, LoadHostRecord},
        {FileOp::Close, DosWriteFailed, LoadHostRecord},
        {FileOp::Open, DosTooManyFiles, SaveHostRecord},
        {FileOp::Write, DosWriteFailed, SaveHostRecord},
        {FileOp::Close, DosWriteFailed, SaveHostRecord},
    };
    for (const Case& c : cases) {
        DoorSession.HostRecordLoaded = false;
        if (c.Body == SaveHostRecord) {
            // The load comes before the fault is armed, so that the fault strikes the save under
            // test.
            ASSERT_EQ(RunWhole(LoadHostRecord), 0);
        }
        FaultArm(c.Op, 1, c.Error);
        EXPECT_EQ(RunWhole(c.Body), c.Error) << static_cast<int>(c.Op);
        EXPECT_EQ(ExitChain.RunErrorCode, c.Error);
        FaultClear();
    }
}

TEST_F(HostRecordTest, NameLengthIsTrustedAsStored) {
    HostRecord r = Records[1];
    // The name has room for 20 characters after its length byte. A length of 25 takes those 20 and
    // the first 5 bytes of RealName, which follows directly.
    r.Name[0] = 25;  // runs on into the real name
    std::memcpy(r.Name + 1, "Morgana_of_the_long_name_", 20);
    std::memcpy(r.RealName, "_name", 5);
    HostPlayerRecord = r;
    std::string name = HostName();
    ASSERT_EQ(name.size(), 25u);
    EXPECT_EQ(name.substr(0, 20), "Morgana_of_the_long_");
    EXPECT_EQ(name.substr(20), "_name");
}

// A handle length byte that points past the record reads only to the record's end.
TEST_F(HostRecordTest, HandleLengthPastTheRecordStopsAtItsEnd) {
    struct Case {
        uint8_t Length;
        size_t Expected;
    };
    // The record is 236 bytes and the first is the length, which leaves 235 to read. A length of
    // 235 just fits; 236 and 255 are cut to it, and the Z in the last byte shows that the read
    // goes right up to the end.
    const Case cases[] = {{235, 235}, {236, 235}, {255, 235}};
    for (const Case& c : cases) {
        HostRecord r = Records[0];
        r.Name[0] = c.Length;
        r.Bytes171[64] = 'Z';  // the record's last byte
        HostPlayerRecord = r;
        std::string name = HostName();
        ASSERT_EQ(name.size(), c.Expected) << int(c.Length);
        EXPECT_EQ(name.back(), 'Z') << int(c.Length);
    }
}

}  // namespace
