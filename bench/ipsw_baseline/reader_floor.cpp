// The floor under the IPSW reading program's time: a program that loads what
// the reader loads (libzip, libplist, the C and C++ runtimes) and exits at
// once, run through the same selection path as the reader.
#include <stdexcept>
#include <string>

#include <plist/plist.h>
#include <zip.h>

int main(int argc, char**) {
    // Never taken: the calls only keep each library among those the
    // program loads, as the reader's calls keep them.
    if (argc > 1000) {
        plist_free(nullptr);
        throw std::runtime_error(std::string(zip_libzip_version()));
    }
    return 0;
}
