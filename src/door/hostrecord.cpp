// The player's record in the host's PLAYER.DAT: loaded once, changed in memory, written back.
// The file is opened only around each transfer and never created; any file error is the run
// time's I/O stop. A record is written with one write at its offset, never piecemeal.
//
// Other nodes of the host write the same file while the player is here: the nightly
// maintenance, a sysop's editor, a new player joining. So a write-back starts from the record
// as it is stored now and puts in only the fields the visit changed, each field whole; and it
// writes nothing once that record holds another player or is gone.
#include <algorithm>
#include <cstring>

#include "door/door.h"

namespace {

// Where each field of the host's layout starts; a field runs to the next start.
constexpr int FieldStarts[] = {
    0,   21,  72,  74,  76,  78,  80,  82,  103, 105, 107, 109, 113, 117, 119, 121,           123,
    125, 127, 129, 131, 152, 154, 155, 156, 158, 162, 163, 164, 166, 168, 170, 171,           173,
    179, 180, 182, 208, 210, 212, 214, 215, 216, 217, 218, 219, 220, 221, 223, HostRecordSize};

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

const uint8_t* Bytes(const HostRecord& r) {
    return reinterpret_cast<const uint8_t*>(&r);
}

// The handle as stored, its length held to the field.
std::string StoredHandle(const HostRecord& r) {
    return std::string(reinterpret_cast<const char*>(Bytes(r)) + 1,
                       std::min<size_t>(r.Name[0], 20));
}

// The stored record with every field this visit changed in memory put in.
HostRecord WithThisVisitsChanges(const HostRecord& stored) {
    HostRecord out = stored;
    uint8_t* to = reinterpret_cast<uint8_t*>(&out);
    const uint8_t* now = Bytes(HostPlayerRecord);
    const uint8_t* was = Bytes(DoorSession.HostRecordAsStored);
    for (size_t i = 0; i + 1 < std::size(FieldStarts); ++i) {
        const size_t at = size_t(FieldStarts[i]), size = size_t(FieldStarts[i + 1]) - at;
        if (std::memcmp(now + at, was + at, size) != 0) std::memcpy(to + at, now + at, size);
    }
    return out;
}

// The visit's changes are not written, for they would land on another player or make a record
// of nothing: said, and the run stops as at a record past the end, so no later save tries it.
[[noreturn]] void RecordGone(bool cut) {
    DoorSession.HostRecordGone = true;
    const std::string text = "PLAYER.DAT record " + std::to_string(Door.Drop.PlayerNumber) +
                             (cut ? " is gone" : " now holds another player") +
                             "; the visit's changes are not written";
    LogVisitNote(text);
    ConsoleMessageLn(text);
    RunError(DosReadPastEnd);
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
    DoorSession.HostRecordAsStored = read;
    DoorSession.HostRecordLoaded = true;
}

namespace {

// A write cut short (a full disk, a file size limit) would leave the record half new, so the
// bytes it was replacing are put back before the error stops the run. `offline` writes the
// player as no longer online and out of the inn, whatever the stored bytes say.
void WriteBack(bool offline) {
    if (DoorSession.HostRecordGone) return;
    DosFile file;
    CloseOnUnwind guard{file};
    OpenAtRecord(file);
    const int64_t at = static_cast<int64_t>(Door.Drop.PlayerNumber) * HostRecordSize;
    HostRecord stored;
    const int readError = FileRead(file, &stored, HostRecordSize);
    if (readError != DosOk && readError != DosReadPastEnd) RunError(readError);
    // Cut short by the host, or another player's now: writing would make or overwrite one.
    if (readError == DosReadPastEnd ||
        StoredHandle(stored) != StoredHandle(DoorSession.HostRecordAsStored)) {
        CheckedClose(file);
        RecordGone(readError == DosReadPastEnd);
    }
    HostRecord out = WithThisVisitsChanges(stored);
    if (offline) out.EmergencyClearB = out.EmergencyClearA = 0;
    CheckedSeek(file, at);
    const int error = FileWrite(file, &out, HostRecordSize);
    if (error != DosOk) {
        if (FileSeek(file, at) == DosOk) (void)FileWrite(file, &stored, HostRecordSize);
        RunError(error);
    }
    CheckedClose(file);
    HostPlayerRecord = out;
    DoorSession.HostRecordAsStored = out;
}

}  // namespace

void SaveHostRecord() {
    WriteBack(false);
}

void EmergencySave() {
    if (DoorSession.HostRecordGone) return;
    if (!DoorSession.HostRecordLoaded) LoadHostRecord();
    HostPlayerRecord.EmergencyClearB = 0;
    HostPlayerRecord.EmergencyClearA = 0;
    WriteBack(true);
}
