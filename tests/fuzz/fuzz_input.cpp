#include "tests/fuzz/fuzz_input.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

std::string FuzzDirectory() {
    static const std::string directory = [] {
        const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr;
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(shm ? shm : (tmp && *tmp ? tmp : "/tmp")) + "/tavimore-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        return pattern;
    }();
    return directory;
}

std::string WriteFuzzFile(const char* name, const uint8_t* data, size_t size) {
    const std::string path = FuzzDirectory() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && std::fwrite(data, 1, size, f) != size) abort();
    std::fclose(f);
    return path;
}
