// The player's record in the host's PLAYER.DAT: loaded once, changed in memory, written back
// whole. The file is opened only around each transfer and never created; any file error is the
// run time's I/O stop. A record is written with one write at its offset, never piecemeal.
#include <algorithm>
#include <cstring>

#include "door/door.h"

namespace {

// A run-time stop inside a transfer must not leave the file open behind it.
struct CloseOnUnwind {
    DosFile& File;
    ~CloseOnUnwind() {
        if (File.Fd >= 0) FileClose(File);
    }
};

// Opens PLAYER.DAT read/write (never creating it) and moves to the player's record.
void OpenAtRecord(DosFile& file) {
    CheckedOpen(file, DoorSession.HostRecordPath, FileMode::ReadWrite);
    CheckedSeek(file, static_cast<int64_t>(Door.Drop.PlayerNumber) * HostRecordSize);
}

}  // namespace

std::string HostName() {
    // The length byte is trusted as stored, so a long one runs on into the real name, but
    // never past the end of the record.
    size_t n = std::min<size_t>(HostPlayerRecord.Name[0], HostRecordSize - 1);
    return std::string(reinterpret_cast<const char*>(&HostPlayerRecord) + 1, n);
}

void LoadHostRecord() {
    DosFile file;
    CloseOnUnwind guard{file};
    OpenAtRecord(file);
    HostRecord read;
    CheckedRead(file, &read, HostRecordSize);
    CheckedClose(file);
    // Only a whole record replaces the buffer.
    HostPlayerRecord = read;
    DoorSession.HostRecordLoaded = true;
}

// A write cut short (a full disk, a file size limit) would leave the record half new, so the
// bytes it was replacing are put back before the error stops the run.
void SaveHostRecord() {
    DosFile file;
    CloseOnUnwind guard{file};
    OpenAtRecord(file);
    const int64_t at = static_cast<int64_t>(Door.Drop.PlayerNumber) * HostRecordSize;
    HostRecord stored;
    const bool haveStored = FileRead(file, &stored, HostRecordSize) == DosOk;
    CheckedSeek(file, at);
    const int error = FileWrite(file, &HostPlayerRecord, HostRecordSize);
    if (error != DosOk) {
        if (haveStored && FileSeek(file, at) == DosOk)
            (void)FileWrite(file, &stored, HostRecordSize);
        RunError(error);
    }
    CheckedClose(file);
}

void EmergencySave() {
    if (!DoorSession.HostRecordLoaded) LoadHostRecord();
    HostPlayerRecord.EmergencyClearB = 0;
    HostPlayerRecord.EmergencyClearA = 0;
    SaveHostRecord();
}
