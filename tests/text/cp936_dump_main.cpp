// Writes this build's code page 936 tables to the named file (see cp936_dump.hpp).
#include <cstdio>

#include "text/cp936_dump.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dump = xhs::test::Cp936TableDump();
  FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) return 1;
  const bool written = std::fwrite(dump.data(), 1, dump.size(), file) == dump.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
