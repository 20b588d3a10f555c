// Decodes 16 kHz mono WAV files for the benchmarks, two ways:
//   esr_decode kit [-r RES] [-g JSGF]... SCENE WAV...   through the recognizer kit, as
//                                   voxcmd feeds it (periods of 2048 samples); prints the
//                                   word ids and the confidence, or "-" for a cycle without
//                                   a result. RES replaces the resource description
//                                   Resource/esr.res; each JSGF is built after the example's
//                                   two grammars.
//   esr_decode direct DICT JSGF WAV...   straight with PocketSphinx, the whole file as one
//                                   utterance; prints the words
// Run in the example folder (Resource/, the grammars). Last lines: the kit's start-up
// (create and grammar builds, wall seconds); CPU seconds, audio seconds.
#include <pocketsphinx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "esr_kit.h"

namespace {

std::vector<short> read_wav(const char *path) {
    std::vector<short> s;
    FILE *f = fopen(path, "rb");
    if (!f)
        return s;
    unsigned char hdr[12];
    if (fread(hdr, 1, 12, f) == 12 && !memcmp(hdr, "RIFF", 4)) {
        unsigned char ch[8];
        while (fread(ch, 1, 8, f) == 8) {
            unsigned n = ch[4] | ch[5] << 8 | ch[6] << 16 | (unsigned)ch[7] << 24;
            if (!memcmp(ch, "data", 4)) {
                s.resize(n / 2);
                s.resize(fread(s.data(), 2, s.size(), f));
                break;
            }
            fseek(f, n + (n & 1), SEEK_CUR);
        }
    }
    fclose(f);
    return s;
}

double cpu() { return (double)clock() / CLOCKS_PER_SEC; }

double wall() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

ivHandle kit;
std::string ids;
std::string confidence;
std::string trace;   // the kit's trace of its last scoring
bool done;
int starts;   // speech starts heard
const char *resource;
std::vector<const char *> grammars = {"cmd.bnf", "confirm.bnf"};

ivStatus msg(ivPointer, ivHandle, ivUInt32 m, ivUInt32 w, const void *l) {
    if (m == ivMsg_Result) {
        if (w) {
            auto *r = static_cast<const TEsrResult *>(l);
            confidence = std::to_string(r->nConfidenceScore);
            for (ivUInt32 i = 0; i < r->nSlot; i++)
                ids += (ids.empty() ? "" : " ") + std::to_string(r->pSlots[i].pItems[0].nID);
        }
        done = true;
        EsrEndRun(kit);
    } else if (m == ivMsg_SpeechStart) {
        starts++;
    } else if (m == ivMsg_Trace && l) {
        trace = static_cast<const char *>(l);
    } else if (m == ivMsg_ResponseTimeout) {
        done = true;
        EsrEndRun(kit);
    }
    return 0;
}

ivHandle open_file(ivPointer, ivCStrA name, ivUInt32, ivUInt32 type) {
    if (resource && type == ivFileType_Resource && !strcmp(name, "esr.res"))
        return fopen(resource, "rb");
    std::string path = std::string(type == ivFileType_Resource ? "Resource/" : "") + name;
    return fopen(path.c_str(), "rb");
}

int by_kit(const char *scene, int n, char **wavs) {
    TUserOS os = {};
    os.nSize = sizeof os;
    os.lpfnRealloc = [](ivPointer, ivPointer p, ivSize s) -> ivPointer { return realloc(p, s); };
    os.lpfnFree = [](ivPointer, ivPointer p) { free(p); };
    os.lpfnOpenFile = open_file;
    os.lpfnCloseFile = [](ivPointer, ivHandle f) -> ivBool { return fclose(static_cast<FILE *>(f)) == 0; };
    os.lpfnReadFile = [](ivPointer, ivHandle f, ivPointer b, ivUInt32, ivSize s) -> ivBool {
        return fread(b, 1, s, static_cast<FILE *>(f)) == s;
    };
    os.lpfnMsgProc = msg;
    double t_start = wall();
    if (EsrCreate(&kit, &os) != 0)
        return 1;
    for (const char *g : grammars) {
        FILE *f = fopen(g, "rb");
        std::string text;
        char buf[4096];
        size_t k;
        while (f && (k = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, k);
        if (f)
            fclose(f);
        if (EsrBuildGrammar(kit, text.data(), (ivSize)text.size()) != 0) {
            fprintf(stderr, "esr_decode: %s not built\n", g);
            return 1;
        }
    }
    double startup = wall() - t_start;
    const int params[][2] = {{4, -1}, {5, 500}, {10, 1}, {2, 0}, {3, 3000}, {1, 35}};
    for (auto &p : params)
        EsrSetParam(kit, p[0], p[1]);
    double used = 0, audio = 0;
    std::vector<short> silence(16000 * 4, 0);
    for (int i = 0; i < n; i++) {
        std::vector<short> s = read_wav(wavs[i]);
        s.insert(s.end(), silence.begin(), silence.end());   // the microphone goes quiet after it
        ids.clear();
        confidence = "-";
        trace.clear();
        starts = 0;
        done = false;
        EsrStart(kit, scene);
        double t0 = cpu();
        // the whole utterance is queued at once, in capture periods; the run
        // decodes it and ends with the result (or the response timeout)
        for (size_t pos = 0; pos < s.size(); pos += 2048)
            EsrAppendAudioData(kit, s.data() + pos, (ivSize)std::min<size_t>(2048, s.size() - pos));
        audio += s.size() / 16000.0;
        EsrRun(kit);
        used += cpu() - t0;
        printf("%s\t%s\t%s\t%s\t%d\n", wavs[i], ids.c_str(), confidence.c_str(), trace.c_str(), starts);
    }
    printf("startup %.3f\n", startup);
    printf("cpu %.3f audio %.3f\n", used, audio);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4)
        return 2;
    if (!strcmp(argv[1], "kit")) {
        int i = 2;
        for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
            if (!strcmp(argv[i], "-r"))
                resource = argv[i + 1];
            else if (!strcmp(argv[i], "-g"))
                grammars.push_back(argv[i + 1]);
            else
                return 2;
        }
        if (argc - i < 2)
            return 2;
        return by_kit(argv[i], argc - i - 1, argv + i + 1);
    }
    if (argc < 5)
        return 2;
    // direct: the same model, dictionary and grammar, PocketSphinx's own defaults otherwise
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", "/usr/share/pocketsphinx/model/en-us/en-us",
                                   "-dict", argv[2], "-jsgf", argv[3], "-logfn", "/dev/null", nullptr);
    ps_decoder_t *ps = ps_init(config);
    if (!ps)
        return 1;
    double used = 0, audio = 0;
    for (int i = 4; i < argc; i++) {
        std::vector<short> s = read_wav(argv[i]);
        double t0 = cpu();
        ps_start_utt(ps);
        ps_process_raw(ps, s.data(), s.size(), FALSE, TRUE);
        ps_end_utt(ps);
        const char *hyp = ps_get_hyp(ps, nullptr);
        used += cpu() - t0;
        audio += s.size() / 16000.0;
        printf("%s\t%s\n", argv[i], hyp ? hyp : "");
    }
    printf("cpu %.3f audio %.3f\n", used, audio);
    ps_free(ps);
    cmd_ln_free_r(config);
    return 0;
}
