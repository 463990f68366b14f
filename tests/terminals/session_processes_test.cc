// Which open files are a session's terminal: the device itself, never its name.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "terminals/session_processes.h"

namespace {

using terminals::TerminalDevice;

// Fills only the fields the terminal checks read: the file type, the filesystem instance in
// st_dev, and the represented device in st_rdev.
struct stat file_of(mode_t kind, dev_t instance, dev_t device) {
  struct stat file{};
  file.st_mode = kind | 0620;
  file.st_dev = instance;
  file.st_rdev = device;
  return file;
}

TEST(SessionProcesses, ATerminalIsItsDeviceInItsOwnDevptsInstance) {
  const dev_t ours = ::makedev(0, 25), other = ::makedev(0, 31);
  // The fields are the devpts instance, the pts device number, and the known flag that a
  // successful lookup sets.
  const TerminalDevice terminal{ours, ::makedev(136, 3), true};
  struct Case {
    const char* what;
    struct stat file;
    TerminalDevice terminal;
    bool same;
  };
  const Case cases[] = {
      {"the terminal", file_of(S_IFCHR, ours, ::makedev(136, 3)), terminal, true},
      {"pts 3 of another devpts (a container)", file_of(S_IFCHR, other, ::makedev(136, 3)), terminal, false},
      {"another terminal of ours", file_of(S_IFCHR, ours, ::makedev(136, 4)), terminal, false},
      {"a regular file with the same numbers", file_of(S_IFREG, ours, ::makedev(136, 3)), terminal, false},
      {"a terminal we could not find", file_of(S_IFCHR, 0, 0), TerminalDevice{}, false},
  };
  // A match needs a character device with both the same instance and the same device number. An
  // unknown terminal matches nothing.
  for (const auto& c : cases) EXPECT_EQ(terminals::is_terminal(c.file, c.terminal), c.same) << c.what;

  // Only a character device numbered 5,0 counts as the controlling-tty node. A pts device, or a
  // regular file with those numbers, does not.
  EXPECT_TRUE(terminals::is_controlling_tty_node(file_of(S_IFCHR, ::makedev(0, 5), ::makedev(5, 0))));
  EXPECT_FALSE(terminals::is_controlling_tty_node(file_of(S_IFCHR, ours, ::makedev(136, 3))));
  EXPECT_FALSE(terminals::is_controlling_tty_node(file_of(S_IFREG, ::makedev(0, 5), ::makedev(5, 0))));
}

TEST(SessionProcesses, KernelDeviceNumbersDecode) {
  // Major in bits 8-19; minor in bits 0-7 and 20-31.
  const std::pair<uint32_t, dev_t> cases[] = {
      {0x8803, ::makedev(136, 3)},
      {0x500, ::makedev(5, 0)},
      {(300u & 0xff) | (136u << 8) | ((300u & ~0xffu) << 12), ::makedev(136, 300)},
      {(0x12345u & 0xff) | (0x88u << 8) | ((0x12345u & ~0xffu) << 12), ::makedev(0x88, 0x12345)},
  };
  // Example: 0x8803 has major 0x88 = 136 in bits 8 to 15 and minor 3 in the low byte, so it
  // decodes to pts 3.
  for (auto [encoded, device] : cases) EXPECT_EQ(terminals::decode_kernel_device(encoded), device) << encoded;
}

TEST(SessionProcesses, TheTerminalOfAMasterIsItsPeer) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct stat peer{};
  ASSERT_EQ(::fstat(slave, &peer), 0);
  // The terminal found for a master end is its slave. The slave's stat therefore matches, while
  // the master's own stat does not.
  TerminalDevice terminal = terminals::terminal_of_master(master);
  EXPECT_TRUE(terminal.known);
  EXPECT_TRUE(terminals::is_terminal(peer, terminal));
  struct stat master_file{};
  ASSERT_EQ(::fstat(master, &master_file), 0);
  EXPECT_FALSE(terminals::is_terminal(master_file, terminal));
  ::close(master);
  ::close(slave);
}

}  // namespace
