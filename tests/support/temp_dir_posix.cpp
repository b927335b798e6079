/*
 * Creates a uniquely named folder with mkdtemp and deletes the whole tree on destruction. If
 * creation fails, path_ stays empty and the destructor does nothing.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace xhs::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::error_code error;
  std::string pattern = (fs::temp_directory_path(error) / "xhs-test-XXXXXX").string();
  if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code error;
  // Tests make read-only folders; give write access back so everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Done before the increment, which opens this folder to descend into it.
    if (it->is_directory(error))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  // The walk visits only what lies below path_, so the root is handled separately.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path_, error);
}

}  // namespace xhs::test
