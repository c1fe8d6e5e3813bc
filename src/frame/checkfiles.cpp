// The set-up check of the files: the host's PLAYER.DAT and drop file, the module's own files and
// the lock, each looked at as the visit would open it (links by the visit's rule, nothing but a
// regular file, never waiting) and nothing opened for writing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/setupcheck.h"

namespace {

// AT_EACCESS asks with the effective user and group, the ones an open is judged by; plain access()
// would use the real ones. Every error, a missing file included, counts as no access.
bool MayAccess(const std::string& path, int mode) {
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// Whether this user may remove `path` from its directory: a sticky directory (such as /tmp)
// keeps another user's file from all but its owner, the directory's and root.
bool MayRemove(const std::string& path) {
    const std::string dir = DirectoryOfPath(path);
    // Root is answered before the directory is looked at, since neither its mode nor the sticky
    // bit holds root back.
    if (::geteuid() == 0) return true;
    struct stat d, f;
    // Removing a name takes write and search permission on the directory, not on the file. OsLstat
    // looks at a link itself, because the link is what would be removed.
    if (!MayAccess(dir, W_OK | X_OK) || OsStat(dir, d) != 0 || OsLstat(path, f) != 0) return false;
    // With /tmp at mode 1777 and owned by root, a file of uid 1001 gives false for uid 1000: the
    // sticky bit is set and neither owner matches. Without the sticky bit the directory's
    // permissions alone decide.
    return (d.st_mode & S_ISVTX) == 0 || f.st_uid == ::geteuid() || d.st_uid == ::geteuid();
}

constexpr const char* Refuses = "the visit refuses it with Runtime error 5";

}  // namespace

// Fills one PathAccess without opening anything. Path stays the name looked at, even for a link,
// while the kind and the permissions are those of the file at the link's end.
PathAccess Probe(const std::string& path, bool resolve) {
    PathAccess a;
    a.Path = resolve ? ResolvePath(path) : path;
    std::string real = a.Path;
    struct stat st;
    if (OsLstat(a.Path, st) == 0 && S_ISLNK(st.st_mode)) {
        // Refusal is shared state, so it is emptied first: afterwards a text in it can only come
        // from this call, and it separates a link the rule refuses from one that merely fails to
        // resolve.
        FileLayer.Refusal.clear();
        const int rc = FollowAllowedLinks(a.Path, real);
        if (rc != 0 && !FileLayer.Refusal.empty()) {
            // Exists is set too, so a refused link is not reported as a missing file. Its target
            // is not looked at, so callers must test LinkRefused before they rely on the other
            // fields.
            a.Exists = a.LinkRefused = true;
            return a;
        }
        // A link that failed without being refused, such as a dangling one, goes on under its own
        // name, and OsStat below finds out what is wrong with it.
        if (rc != 0) real = a.Path;
        a.LinkTarget = real;
    }
    if (int rc = OsStat(real, st)) {
        // Errors come back as negative errno values. -EACCES means the path could not be searched,
        // so whether the file exists is unknown; other errors read as absent.
        a.Hidden = rc == -EACCES;
        return a;
    }
    a.Exists = true;
    a.IsDirectory = S_ISDIR(st.st_mode);
    a.Regular = S_ISREG(st.st_mode);
    if (!a.Regular && !a.IsDirectory) a.Kind = FileKindText(st.st_mode);
    // A directory is of use only if it can be searched as well: making a file in it takes W_OK and
    // X_OK together.
    const int search = a.IsDirectory ? X_OK : 0;
    a.Read = MayAccess(real, R_OK | search);
    a.Write = MayAccess(real, W_OK | search);
    return a;
}

std::string AccessText(const PathAccess& a) {
    // Hidden and LinkRefused must come before Exists: a hidden path returns from Probe without
    // Exists set, a refused link with it set but with nothing known of its target.
    if (a.Hidden) return "cannot be looked at (a directory on the way may not be searched)";
    if (a.LinkRefused) return "a link of another user in a directory others may write";
    if (!a.Exists) return "absent";
    std::string kind = a.IsDirectory ? "directory" : !a.Kind.empty() ? a.Kind : "exists";
    if (a.Read && a.Write) return kind + ", can be read and written";
    if (a.Read) return kind + ", can be read, not written";
    if (a.Write) return kind + ", can be written, not read";
    return kind + ", can be neither read nor written";
}

std::string DirectoryOfPath(const std::string& path) {
    const std::string dir = DirectoryOf(path);
    // An empty path would make stat and faccessat fail with ENOENT, so a name without a directory
    // part is given the current directory.
    return dir.empty() ? "./" : dir;
}

std::string FileSays(const std::string& name, const PathAccess& a) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-14s %s", name.c_str(), AccessText(a).c_str());
    return line;
}

// True means that a failure has been reported and the caller should drop its further checks of the
// file. An absent file gives false, because only the caller knows whether absence matters:
// ostrtime.dat may be absent, OSTRTEXT.DAT may not.
bool FailUnusable(CheckReport& r, const PathAccess& a, const std::string& stops) {
    if (a.LinkRefused) {
        r.Fail(a.Path + " is a link of another user in a directory others may write: " + stops);
        return true;
    }
    if (!a.LinkTarget.empty()) r.Say("    a link to %s", a.LinkTarget.c_str());
    if (a.Exists && !a.Regular) {
        r.Fail(a.Path + " is " + (a.IsDirectory ? "a directory" : a.Kind) +
               ", not a regular file: " + stops);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The host's files.

void TellPlayerFile(CheckReport& r) {
    PathAccess a = Probe(DoorSession.HostRecordPath);
    r.Say("%s", FileSays("PLAYER.DAT", a).c_str());
    if (FailUnusable(r, a, Refuses)) return;
    if (!a.Exists) return r.Fail(a.Path + " is missing: the visit stops with Runtime error 2");
    if (!a.Read || !a.Write)
        return r.Fail(a.Path + " must be readable and writable: Runtime error 5");
    HostRecord record;
    const int fd = OpenFollowingAllowedLinks(a.Path, O_RDONLY);
    struct stat st;
    // The size is taken from the open descriptor, so it belongs to the very file the record is
    // read from below.
    if (fd < 0 || OsFstat(fd, st) != 0) {
        if (fd >= 0) (void)OsClose(fd);
        return r.Fail(a.Path + " cannot be looked at: Runtime error 5");
    }
    // The division drops a cut-short tail, and records count from 0: with 5 whole records, player
    // number 4 is the last valid one and 5 is past the end.
    const int64_t records = st.st_size / HostRecordSize;
    const int number = Door.Drop.PlayerNumber;
    r.Say("  player's record %d of %lld records (%lld bytes)", number,
          static_cast<long long>(records), static_cast<long long>(st.st_size));
    if (st.st_size % HostRecordSize != 0)
        r.Note("PLAYER.DAT is not a whole number of " + std::to_string(HostRecordSize) +
               "-byte records: its last record is cut short (a damaged file?)");
    // The bound is tested first, so no seek goes past the last whole record; a short read counts
    // as a failure. The result is kept so that the descriptor is closed before any return.
    const bool read = number < records &&
                      OsSeek(fd, static_cast<int64_t>(number) * HostRecordSize) == 0 &&
                      OsRead(fd, &record, sizeof record) == HostRecordSize;
    (void)OsClose(fd);
    if (number >= records)
        return r.Fail("the player's record " + std::to_string(number) +
                      " is past the end of PLAYER.DAT: Runtime error 100");
    if (!read) return r.Fail("the player's record cannot be read: Runtime error 100");
    // Set only after a whole record was read, so a failed check leaves the shared record as it
    // was. HostName() in the next line depends on it.
    HostPlayerRecord = record;
    r.Say("  handle \"%s\", level %d", HostName().c_str(), record.Level);
}

// The drop file is replaced at the end beside the one it links to, or rewritten in place when
// its directory takes no new file but the file itself may be written.
void TellDropRewrite(CheckReport& r) {
    const char* fails = "the visit ends with \"The INFO.* file was ** NOT ** found!!!\"";
    int error = DosOk;
    const std::string target = ReplaceFileTarget(DoorSession.DropFilePath, &error);
    r.Say("Drop file written back to %s", target.c_str());
    if (error != DosOk)
        return r.Fail(
            "the drop file is a link of another user in a directory others may write, "
            "not written back through: " +
            std::string(fails));
    // The target is already resolved, so both probes take it as it stands. The directory decides
    // whether a new file can be made, the file itself whether it can be rewritten in place.
    PathAccess dir = Probe(DirectoryOfPath(target), false);
    PathAccess file = Probe(target, false);
    r.Say("  %-14s %s", DirectoryOfPath(target).c_str(), AccessText(dir).c_str());
    if (file.Exists && !file.Regular)
        return r.Fail("the drop file is not a regular file: " + std::string(fails));
    // Tested whatever the directory allows: a read-only drop file fails even where a new file
    // could be made beside it.
    if (file.Exists && !file.Write)
        return r.Fail("the drop file cannot be written back (it is read-only): " +
                      std::string(fails));
    if (!dir.Write && !file.Exists)
        return r.Fail("the drop file cannot be written back (its directory cannot be written): " +
                      std::string(fails));
    // By now an existing, regular, writable file is certain if the directory is not writable,
    // since the returns above took the other cases.
    if (!dir.Write) r.Say("  the directory takes no new file: the drop file is rewritten in place");
}

// ---------------------------------------------------------------------------------------------
// The module's files, the lock and the day.

namespace {

// True when the daily reset is due.
bool TellDayStamp(CheckReport& r, const PathAccess& stamp) {
    const DosDate date = GetDate();
    const uint16_t today = DayStamp(date);
    // CheckNewDay would write yesterday's stamp into a new file and then find it out of date, so a
    // missing stamp always means a reset.
    if (!stamp.Exists) {
        r.Say("Day stamp: no ostrtime.dat, so a daily reset is due (today's stamp %u)", today);
        return true;
    }
    int error = DosOk;
    // A stamp that is not a regular file is not opened. The empty lines used instead never equal
    // today's number, so the reset counts as due.
    const StampLines held = stamp.Regular ? ReadStampLines(stamp.Path, error) : StampLines{};
    const bool due = !SameDay(held, date);
    r.Say("Day stamp: ostrtime.dat holds \"%s\" of \"%s\", today's is %u of %s: %s",
          held.Stamp.c_str(), held.Date.c_str(), today, DateLine(date).c_str(),
          due ? "a daily reset is due" : "no reset today");
    // Only a reset writes the stamp, so a read-only ostrtime.dat that already holds today's date
    // does no harm.
    if (due && !stamp.Write) r.Fail(stamp.Path + " cannot be written: Runtime error 5");
    return due;
}

void TellDailyRecord(CheckReport& r, const PathAccess& daily, bool resetDue) {
    const int number = Door.Drop.PlayerNumber;
    bool found = false;
    // A due reset erases osplayer.dat before the visit loads it, so what the file holds now does
    // not matter.
    if (!daily.Exists || resetDue) {
        r.Say("Daily record: osplayer.dat is made anew with %d records", DailyRecordCount);
        // Fresh records are numbered 0 to DailyRecordCount - 1, so a player number equal to the
        // count already has none.
        found = number < DailyRecordCount;
    } else {
        // The same limit as DailyRecordsInUse: a longer file is read no further, and the number of
        // records reported below is at most this.
        std::vector<DailyRecord> records(std::max<size_t>(DailyRecordCount, number + 1));
        const int fd = OpenFollowingAllowedLinks(daily.Path, O_RDONLY);
        long got = fd >= 0 ? OsRead(fd, records.data(), records.size() * sizeof(DailyRecord)) : -1;
        if (fd >= 0) (void)OsClose(fd);
        records.resize(got > 0 ? size_t(got) / sizeof(DailyRecord) : 0);
        if (records.empty()) return r.Fail(daily.Path + " is empty: Runtime error 100");
        // Matched by PlayerIndex and not by position, as LoadDailyRecord does.
        for (const DailyRecord& d : records) found = found || d.PlayerIndex == number;
        r.Say("Daily record: osplayer.dat has %zu records", records.size());
        if (!daily.Write)
            r.Fail(daily.Path + " cannot be written: Runtime error 5 at the end of the visit");
    }
    if (!found)
        r.Note("no daily record for player " + std::to_string(number) +
               ": the visit says \"Something is wrong, I cannot find everything I need\"");
}

void TellLock(CheckReport& r) {
    const LockFinding lock = ProbeLock();
    if (!lock.Present) {
        r.Say("  %-14s absent", "wait (lock)");
    } else if (!lock.Refused.empty()) {
        r.Say("  %-14s not a lock file", "wait (lock)");
        r.Fail(lock.Refused + ": no node can take the lock, the visit ends with Runtime error 5");
    } else if (lock.Abandoned) {
        r.Say("  %-14s stale (its holder is gone), unchanged for %lld s", "wait (lock)",
              static_cast<long long>(lock.AgeSeconds));
        // Unlocked matters only where this user may not remove the file, as with another user's
        // lock in a sticky directory. If neither way of taking over is open, the visit cannot get
        // the lock.
        if (MayRemove(lock.Path))
            r.Note("a node left the lock behind: the visit takes it over");
        else if (lock.Unlocked)
            r.Note(
                "a node of another user left the lock behind: the visit takes it over where "
                "it lies (only that user or root may remove the file)");
        else
            r.Fail("the lock file " + lock.Path +
                   " was left by another user and this user may not remove it: the visit ends "
                   "with Runtime error 5 (remove it by hand)");
    } else {
        r.Say("  %-14s held, changed %lld s ago", "wait (lock)",
              static_cast<long long>(lock.AgeSeconds));
        r.Note("another node holds the lock: the visit waits until it is released");
    }
}

}  // namespace

// The drop file must have been read before, since the daily record is looked up by
// Door.Drop.PlayerNumber. The order inside counts as well: the day stamp decides whether the
// present templist.dat and osplayer.dat still matter.
void TellModuleFiles(CheckReport& r) {
    const std::string& dir = DoorSession.ProgramDirectory;
    PathAccess d = Probe(dir.empty() ? "./" : dir, false);
    r.Say("Module directory %s: %s", dir.c_str(), AccessText(d).c_str());
    PathAccess text = Probe(dir + "OSTRTEXT.DAT");
    r.Say("%s", FileSays("OSTRTEXT.DAT", text).c_str());
    if (!FailUnusable(r, text, Refuses)) {
        if (!text.Exists) r.Fail(text.Path + " is missing: the visit stops with Runtime error 2");
        if (text.Exists && !text.Read) r.Fail(text.Path + " cannot be read: Runtime error 5");
    }
    if (!d.Write)
        r.Fail(
            "the module directory cannot be written (the lock and the daily files are made "
            "there): Runtime error 5");
    TellLock(r);
    PathAccess stamp = Probe(StampFilePath());
    r.Say("%s", FileSays("ostrtime.dat", stamp).c_str());
    const bool stampBad = FailUnusable(r, stamp, Refuses);
    if (!stampBad && stamp.Exists && !stamp.Read)
        r.Fail(stamp.Path + " cannot be read: Runtime error 5");
    PathAccess daily = Probe(DailyFilePath());
    r.Say("%s", FileSays("osplayer.dat", daily).c_str());
    const bool dailyBad = FailUnusable(r, daily, Refuses);
    if (!dailyBad && daily.Exists && !daily.Read)
        r.Fail(daily.Path + " cannot be read: Runtime error 5");
    PathAccess temp = Probe(dir + "templist.dat");
    r.Say("%s", FileSays("templist.dat", temp).c_str());
    const bool tempBad = FailUnusable(r, temp, Refuses);
    // Runs even for an unusable stamp, because the checks below need its answer.
    const bool resetDue = TellDayStamp(r, stamp);
    // An absent templist.dat is made by the visit, and a due reset deletes the old one first, so
    // only a read-only copy that stays is a failure.
    if (!tempBad && temp.Exists && !temp.Write && !resetDue)
        r.Fail(temp.Path + " cannot be written: Runtime error 5");
    if (!dailyBad && (!daily.Exists || daily.Read)) TellDailyRecord(r, daily, resetDue);
    PathAccess wishes = Probe(dir + "wishlist.dat");
    r.Say("%s", FileSays("wishlist.dat", wishes).c_str());
    if (!FailUnusable(r, wishes, Refuses + std::string(" at the icon"))) {
        if (!wishes.Exists || !wishes.Read)
            r.Fail(wishes.Path + " cannot be read: Runtime error " + (wishes.Exists ? "5" : "2") +
                   " at the icon");
        else if (!wishes.Write)
            r.Fail(wishes.Path + " cannot be written: Runtime error 5 when a wish is left");
    }
    PathAccess log = Probe(dir + "ostrel.log");
    r.Say("%s", FileSays("ostrel.log", log).c_str());
    // Notes and not failures, as the log never stops a visit. An existing log needs its own write
    // permission, an absent one that of the directory it is created in.
    if (log.LinkRefused || (log.Exists && !log.Regular))
        r.Note("ostrel.log is not a regular file the visit may write: visits go unlogged");
    else if ((log.Exists && !log.Write) || (!log.Exists && !d.Write))
        r.Note("ostrel.log cannot be written: visits go unlogged");
}
