// The UART line on a pty pair named by OSTREL_COM1: raw mode that keeps the host's bit rate and
// framing, bytes both ways, the far end closing, HUPCL as the hang-up option, settings put back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "support/testclock.h"
#include "transport/com.h"

namespace {

class SerialLineTest : public ::testing::Test {
   protected:
    int Master = -1;
    int Watch = -1;  // the test's own descriptor on the device, to look at its settings
    termios Host{};  // the settings the host left on the device
    ComSaveArea Save;
    ComPortHandle Port;

    void SetUp() override {
        ComInit();
        UseRealClock();
        HangupSignalled = 0;
        char name[256];
        ASSERT_EQ(openpty(&Master, &Watch, name, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(Watch, &Host), 0);
        // 9600 bits, 7 data bits, odd parity, 2 stop bits, cooked, hang up on close.
        cfsetispeed(&Host, B9600);
        cfsetospeed(&Host, B9600);
        Host.c_cflag = (Host.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB | PARODD | CSTOPB | HUPCL;
        Host.c_lflag |= ECHO | ICANON | ISIG;
        Host.c_iflag |= ICRNL;
        Host.c_oflag |= OPOST | ONLCR;
        ASSERT_EQ(tcsetattr(Watch, TCSANOW, &Host), 0);
        ASSERT_EQ(tcgetattr(Watch, &Host), 0);
        setenv("OSTREL_COM1", name, 1);
    }
    void TearDown() override {
        ComInit();
        unsetenv("OSTREL_COM1");
        unsetenv("OSTREL_COM2");
        if (Master >= 0) close(Master);
        if (Watch >= 0) close(Watch);
    }
    void OpenPort() {
        ComSelectUart();
        ComSaveState(0, Save);
        ASSERT_EQ(Com.ComError, 0);
        ASSERT_TRUE(Save.Valid);
        ComOpen(Port, 0, ComReceiveSize, ComTransmitSize);
        ASSERT_EQ(Com.ComError, 0);
        ASSERT_TRUE(Port.Open);
    }
    // Up to `want` bytes from the caller within about two seconds, each without a line error.
    std::string Receive(size_t want) {
        std::string got;
        for (int i = 0; i < 20 && got.size() < want; i++) {
            ComWaitInput(-1, 100);
            while (ComByteReady(Port)) {
                uint8_t b;
                ComReceiveByte(Port, b);
                EXPECT_EQ(Com.ComError, 0);
                got += char(b);
            }
        }
        return got;
    }
    termios Now() {
        termios t{};
        EXPECT_EQ(tcgetattr(Watch, &t), 0);
        return t;
    }
};

// A pty keeps 8 data bits without parity whatever it is told; the rate and stop bits stay.
TEST_F(SerialLineTest, RawModeKeepsTheBitRateAndFraming) {
    OpenPort();
    termios t = Now();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB),
              Host.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & ICRNL, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    long rate = 0;
    char parity = '?';
    int dataBits = 0, stopBits = 0;
    ComQueryLine(Port, rate, parity, dataBits, stopBits, true);
    EXPECT_EQ(Com.ComError, 0);
    EXPECT_EQ(rate, 9600);
    EXPECT_EQ(parity, 'N');
    EXPECT_EQ(dataBits, 8);
    EXPECT_EQ(stopBits, 2);
}

TEST_F(SerialLineTest, BytesTravelBothWaysUntranslated) {
    OpenPort();
    EXPECT_TRUE(ComCarrier(Port));
    ASSERT_EQ(write(Master, "Y\r", 2), 2);
    EXPECT_EQ(Receive(2), "Y\r");
    for (char c : std::string("ok\n")) {
        ASSERT_TRUE(ComCanSend(Port));
        ComSendByte(Port, uint8_t(c));
    }
    ComDrain();
    pollfd p{Master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    char buf[16];
    EXPECT_EQ(std::string(buf, size_t(read(Master, buf, sizeof buf))), "ok\n");
}

// Received-error marking doubles a real 0377 on the device; the door still gets it once.
TEST_F(SerialLineTest, ByteFFArrivesOnceAndWithoutError) {
    OpenPort();
    ASSERT_EQ(write(Master, "\377\377z", 3), 3);
    EXPECT_EQ(Receive(3), "\377\377z");
}

TEST_F(SerialLineTest, CarrierIsLostWhenTheFarEndCloses) {
    OpenPort();
    EXPECT_TRUE(ComCarrier(Port));
    close(Master);
    Master = -1;
    ComDrain();  // a wait or pause follows: the line is asked again
    EXPECT_FALSE(ComCarrier(Port));
    EXPECT_FALSE(ComByteReady(Port));
}

struct CloseCase {
    const char* Name;
    bool HupclBefore;  // the host's setting
    bool DropDtrOnClose;
    bool HupclAfter;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.Name;
}

class SerialCloseTest : public SerialLineTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(SerialCloseTest, SettingsComeBackAndHupclFollowsTheOption) {
    const CloseCase& c = GetParam();
    if (c.HupclBefore)
        Host.c_cflag |= HUPCL;
    else
        Host.c_cflag &= ~tcflag_t(HUPCL);
    ASSERT_EQ(tcsetattr(Watch, TCSANOW, &Host), 0);
    OpenPort();
    Port.DropDtrOnClose = c.DropDtrOnClose;
    ComRestoreState(Port, Save);
    EXPECT_EQ(Com.ComError, 0);
    ComClose(Port);
    EXPECT_FALSE(Port.Open);
    termios t = Now();
    EXPECT_EQ((t.c_cflag & HUPCL) != 0, c.HupclAfter);
    EXPECT_EQ(t.c_cflag & ~tcflag_t(HUPCL), Host.c_cflag & ~tcflag_t(HUPCL));
    EXPECT_EQ(t.c_lflag, Host.c_lflag);
    EXPECT_EQ(t.c_iflag, Host.c_iflag);
    EXPECT_EQ(t.c_oflag, Host.c_oflag);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
}

INSTANTIATE_TEST_SUITE_P(Close, SerialCloseTest,
                         ::testing::Values(CloseCase{"CallerStaysConnected", true, false, false},
                                           CloseCase{"HangUp", false, true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A shutdown cut short (the drop file could not be written) leaves the port to the transport's
// exit step, which must still put back the host's settings, keeping the caller connected.
ComPortHandle ExitStepPort;

TEST_F(SerialLineTest, ExitStepPutsBackTheSettingsFoundAtOpen) {
    OpenPort();
    ExitStepPort = Port;
    ExitStepPort.DropDtrOnClose = false;
    ComInstallExitStep();
    EXPECT_EQ(RunProgram([] {
                  ASSERT_TRUE(ComCarrier(ExitStepPort));
                  Halt(0);
              }),
              0);
    termios t = Now();
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);
    EXPECT_EQ(t.c_cflag & ~tcflag_t(HUPCL), Host.c_cflag & ~tcflag_t(HUPCL));
    EXPECT_EQ(t.c_lflag, Host.c_lflag);
    EXPECT_EQ(t.c_iflag, Host.c_iflag);
    EXPECT_EQ(t.c_oflag, Host.c_oflag);
}

TEST_F(SerialLineTest, ADeviceThatCannotBeOpenedIsAnError) {
    ComSelectUart();
    for (const char* device : {"/nonexistent/ttyQ9", "/dev/null"}) {
        setenv("OSTREL_COM2", device, 1);
        ComOpen(Port, 1, ComReceiveSize, ComTransmitSize);
        EXPECT_NE(Com.ComError, 0) << device;
        EXPECT_FALSE(Port.Open) << device;
    }
}

// Port index n is /dev/ttyS<n> unless OSTREL_COM<n+1> names another device; an empty variable
// names none, and the variable of a neighbouring port does not count.
TEST(SerialDevice, PortIndexGivesTheDevice) {
    for (int port = 0; port < 8; ++port) {
        SCOPED_TRACE(port);
        for (int v = 1; v <= 9; ++v) unsetenv(("OSTREL_COM" + std::to_string(v)).c_str());
        const std::string own = "OSTREL_COM" + std::to_string(port + 1);
        EXPECT_EQ(SerialLineDevice(port), "/dev/ttyS" + std::to_string(port));
        setenv(("OSTREL_COM" + std::to_string(port)).c_str(), "/dev/below", 1);
        setenv(("OSTREL_COM" + std::to_string(port + 2)).c_str(), "/dev/above", 1);
        EXPECT_EQ(SerialLineDevice(port), "/dev/ttyS" + std::to_string(port));
        setenv(own.c_str(), "", 1);
        EXPECT_EQ(SerialLineDevice(port), "/dev/ttyS" + std::to_string(port));
        setenv(own.c_str(), "/dev/ttyUSB3", 1);
        EXPECT_EQ(SerialLineDevice(port), "/dev/ttyUSB3");
    }
    for (int v = 0; v <= 9; ++v) unsetenv(("OSTREL_COM" + std::to_string(v)).c_str());
}

}  // namespace
