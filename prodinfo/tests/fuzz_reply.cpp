// Fuzz target for the judging of what the microcontroller sends back: read
// replies, answers and the triplet text, each in a buffer of exactly its
// size so that a read or write past it is caught by the sanitizers.
// Built for libFuzzer with -DPRODINFO_LIBFUZZER -fsanitize=fuzzer; the
// default main runs a bounded number of deterministic random inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "tiny.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t n = data[0] % (TINY_READ_MAX + 1);
    const uint8_t *rest = data + 1;
    size_t left = size - 1;

    // What a short transfer leaves: the rest of the cleared reply buffer
    std::vector<uint8_t> reply(n + TINY_OVERHEAD, 0);
    memcpy(reply.data(), rest, left < reply.size() ? left : reply.size());
    std::vector<uint8_t> out(n ? n : 1, 0xEE);
    int r = tiny_accept_read_reply(reply.data(), out.data(), n);
    if (r != 1 && r != -1)
        abort();
    if (r == 1 && memcmp(out.data(), reply.data() + TINY_HEAD, n) != 0)
        abort();

    std::vector<uint8_t> answer(TINY_OVERHEAD, 0);
    memcpy(answer.data(), rest, left < answer.size() ? left : answer.size());
    int a = tiny_accept_answer(answer.data(), "fail", "error");
    if (a != 0 && a != -1)
        abort();

    std::vector<uint8_t> field(TINY_TRIPLET_LEN, 0);
    memcpy(field.data(), rest, left < field.size() ? left : field.size());
    int x = 0;
    uint8_t y = 0, z = 0;
    tiny_parse_triplet(field.data(), &x, &y, &z);

    // Whatever we build, we accept
    tiny_frame f;
    size_t len = tiny_frame_build(&f, TINY_CMD_READ, rest, n < left ? n : left);
    if (len && tiny_judge_read_reply(reinterpret_cast<uint8_t *>(&f), len - TINY_OVERHEAD) != TINY_OK)
        abort();
    return 0;
}

#ifndef PRODINFO_LIBFUZZER
namespace {

// Inputs that come near a valid reply, so the later checks are reached too
std::vector<uint8_t> input(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    size_t n = static_cast<size_t>(byte(rng)) % (TINY_READ_MAX + 1);
    std::vector<uint8_t> in{static_cast<uint8_t>(n)};
    const uint8_t head[5] = {'Q', 'V', 'M', TINY_CMD_READ, static_cast<uint8_t>(n)};
    int shape = byte(rng) % 4;
    size_t len = shape == 0 ? static_cast<size_t>(byte(rng)) : n + TINY_OVERHEAD;
    for (size_t i = 0; i < len; ++i)
        in.push_back(shape >= 2 && i < 5 ? head[i] : static_cast<uint8_t>(byte(rng)));
    if (shape == 3 && len >= TINY_OVERHEAD)
        in[len] = tiny_xor(in.data() + 1, len - 1);  // right check byte
    return in;
}

}  // namespace

int main(int argc, char **argv)
{
    long count = argc > 1 ? atol(argv[1]) : 10000;
    // the texts of bad replies are not what is tested here
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    std::mt19937 rng(20261221);
    for (long i = 0; i < count; ++i) {
        std::vector<uint8_t> in = input(rng);
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    fprintf(stderr, "%ld inputs\n", count);
    return 0;
}
#endif
