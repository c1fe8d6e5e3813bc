// Second look at the door layer: a handle length byte that points past the record, and a drop
// file that the BBS keeps elsewhere and links into the host directory.
#include <unistd.h>

#include <filesystem>

#include "door/test_host_fixture.h"

namespace {

using ReviewHostRecord = HostDirFixture;

TEST_F(ReviewHostRecord, HandleLengthPastTheRecordStopsAtItsEnd) {
    struct Case {
        uint8_t Length;
        size_t Expected;
    };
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

using ReviewDropFile = HostDirFixture;

TEST_F(ReviewDropFile, LinkedDropFileIsRewrittenWhereItLives) {
    TempDir node;
    const std::string real = node.File("INFO.1");
    std::filesystem::rename(Host.File("INFO.1"), real);
    std::filesystem::create_symlink(real, Host.File("INFO.1"));

    ASSERT_EQ(RunWhole(ReadDropFile), 0);
    Door.Drop.MinutesLeft = 4;
    ASSERT_EQ(RunWhole(WriteDropFile), 0);

    EXPECT_TRUE(std::filesystem::is_symlink(Host.File("INFO.1")));
    EXPECT_EQ(SplitCrLf(ReadWholeFile(real))[4], "4");
    // No temporary file is left in either directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(node.Path),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host.Path),
                            std::filesystem::directory_iterator()),
              2);
}

}  // namespace
