// Runs the fuzz target on a fixed sequence of pseudo-random inputs (or on the
// files named), for builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static uint32_t next(uint32_t &s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

int main(int argc, char *argv[])
{
    long runs = argc > 1 ? strtol(argv[1], nullptr, 10) : 10000;
    uint32_t seed = 0x2545F491;
    std::vector<uint8_t> in;
    for (long i = 0; i < runs; i++) {
        size_t len = next(seed) % 80;
        in.resize(len);
        for (auto &b : in) {
            uint32_t r = next(seed);
            // event indicators and short lengths often, so that events form
            b = (r & 7) == 0 ? 0x04 : (r & 7) == 1 ? (uint8_t)((r >> 8) % 16) : (uint8_t)(r >> 8);
        }
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    for (int i = 2; i < argc; i++) {
        FILE *f = fopen(argv[i], "rb");
        if (!f)
            continue;
        std::vector<uint8_t> data;
        int c;
        while ((c = fgetc(f)) != EOF)
            data.push_back((uint8_t)c);
        fclose(f);
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    printf("%ld inputs\n", runs);
    return 0;
}
