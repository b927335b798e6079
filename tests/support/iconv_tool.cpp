/*
 * Converts bytes with the iconv command: the input goes into a file, a shell command names that
 * file, and what iconv prints is read back. On Windows the file, the shell and the reading all go
 * through the peer driver's helpers; elsewhere a temporary file and popen do the same on this
 * machine. In both, flags goes into the command unquoted, so it can hold several options or none.
 */
#include "support/iconv_tool.hpp"

#ifdef _WIN32
#include "support/peers.hpp"

namespace xhs::test {

// Under Wine iconv runs on the Linux side, through the peer driver.
std::string IconvCli(std::string_view bytes, std::string_view from, std::string_view to,
                     std::string_view flags) {
  // One folder for the whole run: the driver removes it when the run ends.
  static const std::string folder = PeerFolder();
  if (folder.empty()) return {};
  PeerWriteFile(folder + "/in", bytes);
  const std::string command = "iconv " + std::string(flags) + " -f " + std::string(from) + " -t " +
                              std::string(to) + " '" + folder + "/in' > '" + folder +
                              "/out' 2>/dev/null";
  PeerShell(command);
  return PeerReadFile(folder + "/out");
}

}  // namespace xhs::test
#else
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace xhs::test {

std::string IconvCli(std::string_view bytes, std::string_view from, std::string_view to,
                     std::string_view flags) {
  char name[] = "/tmp/xhs-iconv-XXXXXX";
  // mkstemp writes the chosen name over the X's, so name has to be a writable array. The
  // descriptor is closed because the stream below opens the file again by name.
  int fd = mkstemp(name);
  if (fd < 0) return {};
  close(fd);
  {
    // The inner scope closes the stream, so the bytes are on file before iconv reads them.
    std::ofstream file(name, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string command = "iconv " + std::string(flags) + " -f " + std::string(from) + " -t " +
                        std::string(to) + " " + name + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  unlink(name);
  return out;
}

}  // namespace xhs::test
#endif
