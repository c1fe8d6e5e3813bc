// PLAYER.DAT for the substitute host: the fields LORD keeps in each 236-byte record, sample
// players varied enough to meet every branch of a visit.
#include <climits>
#include <cstring>

#include "hostsim.h"

namespace {

// Reads and writes named fields of a binary player record as text, driven by a table of offset,
// kind and size. SetField checks a value and stores it through SetText or WriteInt; FieldValue
// goes the other way through ReadInt. Text is a length byte followed by the characters, and
// integers are stored low byte first. NewPlayer fills in a beginner, and SamplePlayer lays the
// values of one sample over that.
enum Kind { Str = 0, I16 = 1, I32 = 2, I8 = 3, U16 = 4, Bool = 5 };

// Each entry is name, byte offset, kind and size. For Str the size is the text capacity without
// the length byte, so name fills bytes 0 to 20 and realname starts at 21.
const std::vector<FieldInfo> Fields = {
    {"name", 0, Str, 20},        {"realname", 21, Str, 50},     {"hp", 72, I16, 2},
    {"hpmax", 78, I16, 2},       {"weaponnum", 80, I16, 2},     {"weapon", 82, Str, 20},
    {"seenmaster", 103, I16, 2}, {"forestfights", 105, I16, 2}, {"userfights", 107, I16, 2},
    {"gold", 109, I32, 4},       {"bank", 113, I32, 4},         {"defence", 117, I16, 2},
    {"strength", 119, I16, 2},   {"charm", 121, I16, 2},        {"seendragon", 123, I16, 2},
    {"seenviolet", 125, I16, 2}, {"level", 127, I16, 2},        {"day", 129, U16, 2},
    {"armour", 131, Str, 20},    {"armournum", 152, I16, 2},    {"dead", 154, I8, 1},
    {"inn", 155, I8, 1},         {"gems", 156, I16, 2},         {"experience", 158, I32, 4},
    {"sex", 162, I8, 1},         {"seenbard", 163, I8, 1},      {"onnow", 170, Bool, 1},
    {"class", 179, I8, 1},       {"horse", 180, I16, 2},        {"married", 208, I16, 2},
    {"kids", 210, I16, 2},
};

// Fields may sit at odd offsets such as 103, so they are reached as bytes and never through a
// wider pointer.
uint8_t* At(HostRecord& r, int offset) {
    return reinterpret_cast<uint8_t*>(&r) + offset;
}
const uint8_t* At(const HostRecord& r, int offset) {
    return reinterpret_cast<const uint8_t*>(&r) + offset;
}

// Not for Str fields: they would fall to the default case and yield their length byte.
int64_t ReadInt(const HostRecord& r, const FieldInfo& f) {
    const uint8_t* p = At(r, f.Offset);
    switch (f.Kind) {
        case I16:
            // The cast restores the sign: bytes FF FF give -1 here but 65535 as U16.
            return static_cast<int16_t>(p[0] | p[1] << 8);
        case U16:
            return static_cast<uint16_t>(p[0] | p[1] << 8);
        case I32:
            // The top byte is widened to unsigned first, so that shifting it by 24 does not run
            // into the sign bit of an int.
            return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
        case I8:
            return static_cast<int8_t>(p[0]);
        default:
            return p[0];
    }
}

// Stores the low Size bytes without a range check, which SetField does beforehand. In two bytes
// 300 becomes 2C 01, and -1 becomes FF FF.
void WriteInt(HostRecord& r, const FieldInfo& f, int64_t v) {
    uint8_t* p = At(r, f.Offset);
    for (int i = 0; i < f.Size; ++i)
        p[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
}

void SetText(HostRecord& r, int offset, int capacity, const std::string& s) {
    uint8_t* p = At(r, offset);
    size_t n = s.size() < size_t(capacity) ? s.size() : size_t(capacity);
    // Clears the length byte and the whole capacity, so a shorter text leaves no tail of the old
    // one behind.
    std::memset(p, 0, size_t(capacity) + 1);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, s.data(), n);
}

// For names and values fixed in this code: the name must be in Fields, and a value that SetField
// refuses leaves the field as it was.
void Set(HostRecord& r, const char* name, const std::string& value) {
    std::string err = SetField(r, *FindField(name), value);
    (void)err;
}

struct Sample {
    const char *Name, *Real, *Weapon, *Armour;
    int Level, Gold, Bank, Gems, Charm, Strength, Hp, Forest, User, Exp;
};

// A rich one, a poor one (the gift), one with a single user fight and gold of exactly 500,
// one rich at a low level with charm 1, one with a single gem, then the rest.
const Sample Samples[] = {
    {"Sir Galahad", "Arthur Pendleton", "Lance", "Full Body Armour", 12, 250000, 1000000, 7, 40,
     310, 410, 12, 3, 12000000},
    {"Poor Pete", "Peter Miller", "Stick", "Coat", 3, 1000, 199, 0, 5, 22, 35, 15, 2, 1500},
    {"Lady Morgana", "Morgan Fay", "Short Sword", "Leather Vest", 5, 500, 5000, 2, 12, 49, 70, 10,
     1, 9000},
    {"Bjorn", "Bjorn Halvorsen", "Dagger", "Coat", 2, 5000, 0, 3, 1, 25, 15, 18, 4, 250},
    {"Elwyn", "Elwyn Brightwater", "Long Sword", "Bronze Armour", 8, 4000, 0, 1, 20, 120, 180, 14,
     2, 100000},
    {"Thorgrim", "Tom Grimes", "Axe", "Chain Mail", 6, 12000, 3000, 4, 9, 80, 110, 16, 3, 30000},
    {"Rowena", "Rowan Ashe", "Rapier", "Studded Leather", 4, 700, 800, 0, 15, 40, 55, 20, 1, 4000},
};

}  // namespace

const std::vector<FieldInfo>& KnownFields() {
    return Fields;
}

// The match is exact, including case. The pointer leads into the static table and is null for an
// unknown name.
const FieldInfo* FindField(const std::string& name) {
    for (const FieldInfo& f : Fields)
        if (name == f.Name) return &f;
    return nullptr;
}

std::string RecordName(const HostRecord& r) {
    return std::string(reinterpret_cast<const char*>(r.Name) + 1, r.Name[0] > 20 ? 20 : r.Name[0]);
}

std::string FieldValue(const HostRecord& r, const FieldInfo& f) {
    if (f.Kind == Str) {
        const uint8_t* p = At(r, f.Offset);
        // The length byte comes from the record and may exceed the capacity, so it is capped to
        // keep the copy inside the field.
        int n = p[0] > f.Size ? f.Size : p[0];
        return std::string(reinterpret_cast<const char*>(p) + 1, size_t(n));
    }
    return std::to_string(ReadInt(r, f));
}

// Returns an empty string on success, else the message for the user. The record is written only
// after every check has passed.
std::string SetField(HostRecord& r, const FieldInfo& f, const std::string& value) {
    if (f.Kind == Str) {
        if (value.size() > size_t(f.Size))
            return std::string(f.Name) + " takes at most " + std::to_string(f.Size) + " characters";
        SetText(r, f.Offset, f.Size, value);
        return "";
    }
    // strtoll reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(value.c_str(), &end, 10);
    // An empty value needs its own test, since the parse then ends at the terminator just as a
    // complete number does.
    if (value.empty() || *end != '\0' || errno != 0) return "not a whole number: " + value;
    long long lo, hi;
    switch (f.Kind) {
        case I16:
            lo = INT16_MIN, hi = INT16_MAX;
            break;
        case U16:
            lo = 0, hi = UINT16_MAX;
            break;
        case I32:
            lo = INT32_MIN, hi = INT32_MAX;
            break;
        case I8:
            lo = INT8_MIN, hi = INT8_MAX;
            break;
        default:
            lo = 0, hi = 1;
            break;
    }
    // For example, 40000 is refused for hp, an I16, but accepted for day, a U16.
    if (v < lo || v > hi)
        return std::string(f.Name) + " must lie in " + std::to_string(lo) + ".." +
               std::to_string(hi);
    WriteInt(r, f, v);
    return "";
}

HostRecord NewPlayer(const std::string& name) {
    HostRecord r;
    std::memset(&r, 0, sizeof r);
    // The name is cut first because SetField refuses an overlong text instead of shortening it,
    // which would leave the field empty.
    Set(r, "name", name.substr(0, 20));
    Set(r, "realname", name.substr(0, 50));
    Set(r, "weapon", "Stick");
    Set(r, "armour", "Coat");
    Set(r, "weaponnum", "1");
    Set(r, "armournum", "1");
    Set(r, "level", "1");
    Set(r, "hp", "20");
    Set(r, "hpmax", "20");
    Set(r, "strength", "10");
    Set(r, "defence", "1");
    Set(r, "charm", "1");
    Set(r, "forestfights", "15");
    Set(r, "userfights", "3");
    Set(r, "gold", "500");
    Set(r, "inn", "5");
    // This field is not in Fields, so it cannot be shown or set by name and gets a descriptor of
    // its own here.
    WriteInt(r, FieldInfo{"marriedto", 221, I16, 2}, -1);
    return r;
}

// Cycles through the samples for any index from 0 up. With seven samples, index 8 takes sample 1
// and becomes Poor Pete 2, as 8 / 7 + 1 is 2.
HostRecord SamplePlayer(int index) {
    const int count = int(sizeof Samples / sizeof Samples[0]);
    const Sample& s = Samples[index % count];
    std::string name = s.Name;
    if (index >= count) {
        // Appended in two steps: GCC 12 at -O2 warns falsely (-Wrestrict) on " " + to_string.
        name += ' ';
        name += std::to_string(index / count + 1);
    }
    HostRecord r = NewPlayer(name);
    Set(r, "realname", s.Real);
    Set(r, "weapon", s.Weapon);
    Set(r, "armour", s.Armour);
    Set(r, "level", std::to_string(s.Level));
    Set(r, "gold", std::to_string(s.Gold));
    Set(r, "bank", std::to_string(s.Bank));
    Set(r, "gems", std::to_string(s.Gems));
    Set(r, "charm", std::to_string(s.Charm));
    Set(r, "strength", std::to_string(s.Strength));
    Set(r, "hp", std::to_string(s.Hp));
    Set(r, "hpmax", std::to_string(s.Hp));
    Set(r, "forestfights", std::to_string(s.Forest));
    Set(r, "userfights", std::to_string(s.User));
    Set(r, "experience", std::to_string(s.Exp));
    // Derived from the level: level 12 gives 60.
    Set(r, "defence", std::to_string(s.Level * 5));
    // Follows the index and not the sample, so the first sample gets 0 at index 0 and 5 at index
    // 7.
    Set(r, "sex", index % 2 ? "5" : "0");
    return r;
}
