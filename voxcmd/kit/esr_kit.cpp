// The recognizer kit on top of PocketSphinx: JSGF scenes, VAD-driven
// utterances, and the host's callbacks for memory, files and messages.
#include "esr_kit.h"

#include <sys/stat.h>

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/ngram_model.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <time.h>
#include <vector>

#include "esr_align.h"
#include "esr_grammar.h"
#include "esr_level.h"
#include "esr_res.h"
#include "esr_scene.h"

namespace {

constexpr int kMaxScenes = 8;
constexpr int kMaxWords = 128;
constexpr int kWordLen = 64;
constexpr int kSceneLen = 32;
constexpr int kRate = 16000;
constexpr ivSize kRingSamples = kRate * 10;    // audio the run may fall behind by
constexpr ivSize kChunk = 2048;                // samples decoded per step
// ms of an utterance kept after its voice went quiet while talk behind goes
// on: a last consonant below the voice's range ("five"'s v); with 350 kept,
// babble behind added a digit to one number in three
constexpr long long kVoiceQuietKept = 100;
constexpr ivInt32 kSpeechEndFrames = 35;       // silence that ends speech, unless the host sets it
constexpr ivUInt32 kSleepMs = 10;              // asked of the host while no audio is queued
constexpr ivSize kResourceMax = 64 * 1024;
constexpr ivSize kLeadIn = kRate;               // audio kept before speech start
constexpr ivSize kSpeechOnset = kRate / 8;      // the voice detector's delay at most
constexpr ivSize kNoiseSettle = kRate * 7;       // background the noise removal's estimate settles on
constexpr double kFloorBelow = 35.0;           // dB below the utterance's loudest frame its floor is laid
constexpr double kQuietRoom = 40.0;            // dB of background before the voice below which it is laid
                                               // (white noise of amplitude 0.02 is 40 here)
constexpr ivSize kUttSamples = kRate * 10;      // longest utterance kept, lead-in included: a long command takes 5 s
constexpr double kPauseProb = 0.5;              // a pause's weight against the path's words
constexpr ivInt32 kRejectDefault = 50;          // confidence below which an utterance is no command
// the kit's own searches: a leading "_", which no grammar's name may have (esr_scene.h)
constexpr const char *kPhoneSearch = "_phones";
constexpr const char *kAlignSearch = "_align";
constexpr ivSize kPrimeSamples = kRate * 3 / 2;
constexpr int kPrimeLevel = 4000;   // peak of the noise the voice detector starts from, before its filter
constexpr double kPrimeCorner = 500;   // Hz: the noise lies below, where mains hum and its harmonics do
constexpr double kPrimeGain = 8;       // of the filtered noise
constexpr ivInt16 kSampleTop = 32766;  // highest sample fed to the decoder
constexpr const char *kResourceName = "esr.res";
// where the host's open callback finds resource files, relative to the
// working directory; files the kit or the decoder open by name are there
constexpr const char *kResourceDir = "Resource/";

// Channel normalisation of the decoder, kept from utterances that were
// recognised: an utterance of silence or noise alone would pull it away
// from speech and spoil the next one.
struct CmnState {
    mfcc_t mean[64];
    int n = 0;
};

void cmn_save(ps_decoder_t *ps, CmnState *st) {
    feat_t *f = ps_get_feat(ps);
    cmn_t *c = f ? f->cmn_struct : nullptr;
    st->n = c && c->veclen <= 64 ? c->veclen : 0;
    if (st->n)
        cmn_live_get(c, st->mean);
}

void cmn_restore(ps_decoder_t *ps, const CmnState *st) {
    feat_t *f = ps_get_feat(ps);
    cmn_t *c = f ? f->cmn_struct : nullptr;
    if (c && st->n == c->veclen)
        cmn_live_set(c, st->mean);
}

struct WordId {
    char word[kWordLen];
    ivUInt32 id;
};

struct Scene {
    char name[kSceneLen];
    char *text;        // the grammar and its pronunciations, kept for a decoder rebuild
    ivSize size;
    char *prons;
    int nword;
    WordId words[kMaxWords];
    int nvocab;        // distinct words of the grammar
};

// phase of one cycle, written by EsrStart and EsrRun
enum Phase { kIdle, kStarting, kRunning, kFailed };

struct EsrObj {
    TUserOS os;
    char hmm[512];
    char dict[512];
    char userdict[512];
    char cmninit[256];
    cmd_ln_t *config = nullptr;
    ps_decoder_t *ps = nullptr;
    bool dirty = false;            // parameters changed since the decoder was made
    int nscene = 0;
    Scene scenes[kMaxScenes];
    ivInt32 params[16];

    int scene = -1;
    bool capture = false;          // the host's capture runs (784 answered 0)
    std::atomic<int> phase{kIdle};
    std::atomic<bool> end{false};

    pthread_mutex_t lock;          // guards the ring
    ivInt16 *ring = nullptr;
    ivSize head = 0, count = 0;
    ivInt16 chunk[kChunk];
    CmnState cmn;

    ivInt16 *utt = nullptr;        // the utterance being heard, with its lead-in
    ivSize utt_len = 0;
    std::vector<ivInt16> fed;      // it as the scoring passes hear it: with the floor below
    ivSize lead = 0;               // of it, the samples before the voice began
    // talk that outlasted the audio kept, until it pauses
    struct {
        bool on = false;
        bool heard = false;        // the voice detector heard it since it started afresh
        long long quiet = 0;       // ms of audio since then without speech
    } cut;
    CmnState utt_mean;             // its own normalisation
    // The front end that takes a steady noise out, and the utterance through
    // it when the background before the voice was steady and loud: its frames,
    // the frames out by the end of each chunk and the voice detector's state there.
    fe_t *quiet_fe = nullptr;
    bool quiet = false;
    std::vector<mfcc_t> qcep;
    std::vector<int> qupto;
    std::vector<char> qvad;
    ivInt32 reject = kRejectDefault;
    char phones[512];              // phone language model of the competing phone loop
};

void *kit_alloc(EsrObj *o, ivSize n) { return o->os.lpfnRealloc(o->os.pUser, nullptr, n); }
void kit_free(EsrObj *o, void *p) {
    if (p)
        o->os.lpfnFree(o->os.pUser, p);
}
ivStatus kit_msg(EsrObj *o, ivUInt32 msg, ivUInt32 w = 0, const void *l = nullptr) {
    return o->os.lpfnMsgProc(o->os.pUser, o, msg, w, l);
}

// Why a grammar or the resources failed, for the user who wrote them: the
// host has no channel for it. Each line after the name of the call it failed in.
void kit_say(const char *call, const std::string &lines) {
    size_t at = 0;
    while (at < lines.size()) {
        size_t nl = lines.find('\n', at);
        if (nl == std::string::npos)
            nl = lines.size();
        fprintf(stderr, "%s: %s\n", call, lines.substr(at, nl - at).c_str());
        at = nl + 1;
    }
}

// `what` and a reason of a reader: "esr.res line 3: ..." or "esr.res: ..."
std::string about(const std::string &what, const std::string &reason) {
    return what + (reason.compare(0, 5, "line ") ? ": " : " ") + reason;
}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void copy_text(char *dst, size_t size, const char *src, size_t n) {
    if (n >= size)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// a file name of the resource description: a relative one is in the resource folder
void in_resources(char *dst, size_t size, const char *name) {
    snprintf(dst, size, "%s%s", name[0] == '/' ? "" : kResourceDir, name);
}

// The resource description, read through the host's file callbacks. Why
// it cannot be used goes to the user who edited it, as kit_say's lines.
ivStatus read_resource(EsrObj *o) {
    ivHandle f = o->os.lpfnOpenFile(o->os.pUser, kResourceName, ivFileMode_Read, ivFileType_Resource);
    if (!f) {
        kit_say("EsrCreate", std::string(kResourceName) + " cannot be opened");
        return ivErr_FileOpen;
    }
    // The read callback answers all-or-nothing and complains of a short
    // read, so the file is read in one piece of its own size.
    char path[64];
    snprintf(path, sizeof path, "%s%s", kResourceDir, kResourceName);
    struct stat st;
    bool sized = stat(path, &st) == 0 && st.st_size <= (off_t)kResourceMax;
    char *text = sized ? static_cast<char *>(kit_alloc(o, (ivSize)st.st_size + 1)) : nullptr;
    bool read = text && (st.st_size == 0 || o->os.lpfnReadFile(o->os.pUser, f, text, 0, (ivSize)st.st_size));
    o->os.lpfnCloseFile(o->os.pUser, f);
    if (!read) {
        kit_free(o, text);
        kit_say("EsrCreate", std::string(kResourceName) +
                                 (sized ? " cannot be read" : " cannot be read or is larger than " +
                                                                  std::to_string(kResourceMax) + " bytes"));
        return ivErr_FileRead;
    }
    EsrResource r;
    r.reject = kRejectDefault;
    std::vector<std::string> notes;
    bool ok = esr_resource_read(text, (size_t)st.st_size, &r, &notes);
    kit_free(o, text);
    for (const auto &n : notes)
        kit_say("EsrCreate", about(kResourceName, n));
    if (!ok)
        return ivErr_InvResource;
    copy_text(o->hmm, sizeof o->hmm, r.hmm.c_str(), r.hmm.size());
    in_resources(o->dict, sizeof o->dict, r.dict.c_str());
    o->userdict[0] = 0;
    if (!r.userdict.empty())
        in_resources(o->userdict, sizeof o->userdict, r.userdict.c_str());
    copy_text(o->cmninit, sizeof o->cmninit, r.cmninit.c_str(), r.cmninit.size());
    copy_text(o->phones, sizeof o->phones, r.phones.c_str(), r.phones.size());
    o->reject = r.reject;
    struct stat is;
    if (stat(o->hmm, &is) != 0 || !S_ISDIR(is.st_mode)) {
        kit_say("EsrCreate", std::string(kResourceName) + ": hmm " + o->hmm + ": no such folder");
        return ivErr_InvResource;
    }
    if (!o->phones[0]) {
        // the model's own phone language model, where its package keeps it (".../en-us/en-us-phone.lm.bin")
        char path[sizeof o->phones];
        snprintf(path, sizeof path, "%.*s-phone.lm.bin", (int)(sizeof path - 16), o->hmm);
        struct stat st;
        if (stat(path, &st) == 0)
            copy_text(o->phones, sizeof o->phones, path, strlen(path));
    }
    return ivErr_OK;
}

// The kit's own noise: one linear congruential step, so a seed gives the
// same stream on every build and board.
uint32_t next_draw(uint32_t &seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

// A new decoder's voice detector has no noise floor yet and takes the first
// second of any audio for speech. It is given one here, a noise above a
// quiet or humming microphone's: from that it falls to the microphone's
// floor at once, while a floor below the microphone's would rise slowly,
// hearing speech (a mains hum with its harmonics at -28 dB did so from a
// peak of 600). The noise is low-passed: the detector also learns the
// loudest frame it has heard, over the pre-emphasised band where low tones
// weigh little, and forgets it only over seconds, hearing no voice far
// below it. A noise as loud across the whole band kept a command said at
// -40 dB unheard for two seconds after start-up, and a hum at -10 dB was
// still heard.
void prime_voice_detector(EsrObj *o) {
    CmnState before;
    cmn_save(o->ps, &before);
    uint32_t seed = 1;
    ivSize n = kPrimeSamples;
    double a = exp(-2 * M_PI * kPrimeCorner / kRate), y1 = 0, y2 = 0;
    for (ivSize i = 0; i < n; i++) {
        int white = ((int)(next_draw(seed) >> 16 & 0x3ff) - 512) * kPrimeLevel / 512;
        y1 = a * y1 + (1 - a) * white;
        y2 = a * y2 + (1 - a) * y1;
        o->utt[i] = (ivInt16)(y2 * kPrimeGain);
    }
    ps_set_search(o->ps, kPhoneSearch);
    ps_start_utt(o->ps);
    for (ivSize at = 0; at < n; at += kChunk)
        ps_process_raw(o->ps, o->utt + at, n - at < kChunk ? n - at : kChunk, FALSE, FALSE);
    ps_end_utt(o->ps);
    cmn_restore(o->ps, &before);
}

// The silence that ends speech, in 10 ms frames.
int speech_end_frames(const EsrObj *o) {
    return o->params[ivParam_SpeechEnd] > 0 ? o->params[ivParam_SpeechEnd] : kSpeechEndFrames;
}

// `call`: the host's call it is made in, for the reasons why it cannot be
ivStatus make_decoder(EsrObj *o, const char *call) {
    char postspeech[16], threshold[16];
    snprintf(postspeech, sizeof postspeech, "%d", speech_end_frames(o));
    int th = o->params[ivParam_VadThreshold];
    snprintf(threshold, sizeof threshold, "%.1f", th < 0 ? 2.0 : th / 10.0);
    if (o->ps) {
        ps_free(o->ps);
        o->ps = nullptr;
    }
    if (o->config)
        cmd_ln_free_r(o->config);
    // live normalisation, started at the model's values, so the first
    // utterance after start-up is not decoded with untuned values
    o->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", o->hmm, "-logfn", "/dev/null",
                            "-cmn", "live", "-dither", "yes", "-seed", "1", "-vad_postspeech", postspeech, "-vad_threshold", threshold, nullptr);
    if (!o->config)
        return ivErr_InvResource;
    if (o->cmninit[0])
        cmd_ln_set_str_r(o->config, "-cmninit", o->cmninit);
    // context-independent phones: the competing phone loop costs little
    cmd_ln_set_boolean_r(o->config, "-allphone_ci", TRUE);
    // a grammar of short words: the default insertion penalty drops words
    // and favours short commands (measured with make bench)
    cmd_ln_set_float_r(o->config, "-wip", 1e-3);
    // Pauses cost the path little: at the decoder's default price a pause
    // cost about as much as a word, so where the grammar goes on (a number's
    // next digit, an optional word) the noise after a command became one more
    // word (make bench).
    cmd_ln_set_float_r(o->config, "-silprob", kPauseProb);
    // the front end's noise removal cost commands in babble and blurred the
    // gap between commands and other talk (make bench); only the passes over
    // an utterance said in a steady loud noise take it (quiet_fe)
    cmd_ln_set_boolean_r(o->config, "-remove_noise", FALSE);
    o->ps = ps_init(o->config);
    if (!o->ps) {
        kit_say(call, std::string("no decoder from the model in ") + o->hmm);
        return ivErr_InvResource;
    }
    // the same front end (the model's settings, read by the decoder) with the
    // noise removal; made before any audio, so that the dither both draw
    // starts where it did
    if (o->quiet_fe)
        fe_free(o->quiet_fe);
    cmd_ln_set_boolean_r(o->config, "-remove_noise", TRUE);
    o->quiet_fe = fe_init_auto_r(o->config);
    cmd_ln_set_boolean_r(o->config, "-remove_noise", FALSE);
    if (!o->quiet_fe)
        return ivErr_InvResource;
    // the decoder takes as many values as it finds, the rest left at 0
    feat_t *feat = ps_get_feat(o->ps);
    int values = o->cmninit[0] ? 1 : 0;
    for (const char *c = o->cmninit; *c; c++)
        values += *c == ',';
    if (values && feat && feat->cmn_struct && values != feat->cmn_struct->veclen) {
        kit_say(call, std::string(kResourceName) + ": cmninit holds " + std::to_string(values) +
                          (values == 1 ? " value" : " values") + ", the model's features " +
                          std::to_string(feat->cmn_struct->veclen) + ": left out");
        o->cmninit[0] = 0;
        return make_decoder(o, call);
    }
    // The phone loop's own weights, taken from the configuration when its
    // model is read and its search is made. With the words' language weight
    // and insertion penalty it hears a few long phones and is a weak rival;
    // lighter, it follows the speech, and the gap to it tells commands from
    // other talk far better in noise (make bench).
    double lw = cmd_ln_float_r(o->config, "-lw"), wip = cmd_ln_float_r(o->config, "-wip");
    cmd_ln_set_float_r(o->config, "-lw", 1.0);
    cmd_ln_set_float_r(o->config, "-wip", 0.65);
    // read here, once: the decoder says nothing of a phone model it cannot
    // read, and goes on without one
    ngram_model_t *lm = nullptr;
    bool failed = false;
    if (o->phones[0]) {
        struct stat st;
        FILE *f = stat(o->phones, &st) == 0 && S_ISREG(st.st_mode) ? fopen(o->phones, "rb") : nullptr;
        if (f)
            fclose(f);
        lm = f ? ngram_model_read(o->config, o->phones, NGRAM_AUTO, ps_get_logmath(o->ps)) : nullptr;
        if (!lm) {
            kit_say(call, std::string(kResourceName) + ": phones " + o->phones +
                              (f ? " is no language model" : " cannot be read"));
            failed = true;
        }
    }
    failed = failed || ps_set_allphone(o->ps, kPhoneSearch, lm) != 0;
    if (lm)
        ngram_model_free(lm);
    cmd_ln_set_float_r(o->config, "-lw", lw);
    cmd_ln_set_float_r(o->config, "-wip", wip);
    if (failed)
        return ivErr_InvResource;
    prime_voice_detector(o);
    // no dictionary at start: each grammar brings its own words
    for (int i = 0; i < o->nscene; i++)
        if (!esr_scene_restore(o->ps, o->scenes[i].text, o->scenes[i].size, o->scenes[i].prons).empty())
            return ivErr_InvGrammar;
    o->dirty = false;
    return ivErr_OK;
}

// the tagged words of a grammar, the slots a result can hold; the reason when they do not fit
std::string scene_words(const EsrGrammar &g, Scene *s) {
    s->nword = 0;
    if (g.scene.size() >= kSceneLen)
        return "grammar " + g.name + ": name longer than " + std::to_string(kSceneLen - 1) + " characters";
    for (const EsrLabel &l : g.labels) {
        if (!l.tagged)
            continue;
        if (s->nword == kMaxWords)
            return "grammar " + g.name + ": more than " + std::to_string(kMaxWords) + " tagged words";
        // room for an alternate's "(2)" in the decoder's word
        if (l.name.size() + 4 >= kWordLen)
            return "grammar " + g.name + ": tagged word \"" + l.word + "\" too long";
        WordId &wi = s->words[s->nword++];
        copy_text(wi.word, sizeof wi.word, l.word.c_str(), l.word.size());
        wi.id = l.id;
    }
    return "";
}

// a decoder word ("static{103}") of the scene's tagged words
const WordId *lookup(const Scene &s, const char *word) {
    std::string w;
    unsigned id;
    if (!esr_grammar_tag(word, &w, &id))
        return nullptr;
    for (int i = 0; i < s.nword; i++)
        if (s.words[i].id == id && w == s.words[i].word)
            return &s.words[i];
    return nullptr;
}

bool is_filler(const char *w) { return !w || w[0] == '<' || w[0] == '[' || w[0] == '+' || !strcmp(w, "NULL") || !strcmp(w, "SIL"); }

// A word of the grammar's best path over the utterance, with its acoustic
// score and that of the phone loop over the same frames.
struct Word {
    const WordId *id;     // null for a word without an id
    bool filler;
    int sf, ef;
    double ascr, phones;
    char name[kWordLen];  // the decoder's word, pronunciation variant included
    int npron;            // phones of its pronunciation
    int nvowel;           // of those, vowels
    int class_edits;      // edits from those to its pronunciation, phones of a class equal
    int found;            // phones of the pronunciation heard, in order
};

// A phone the free phone loop heard.
struct Heard {
    char phone[kEsrPhoneLen];
    int sf, ef;
};
constexpr int kMaxHeard = 600;   // a 20 s utterance holds some 300 phones

// A phone of the path's words, where a search over those phones alone put it.
struct Phone {
    char phone[kEsrPhoneLen];
    int sf, ef;
};
constexpr int kMaxPhones = 256;
constexpr int kMaxPathWords = 64;   // words and fillers of a path kept

struct Hypothesis {
    int nword = 0;
    Word words[kMaxPathWords];
    int32 score = 0;      // path scores of the grammar and of the phone loop
    int32 phone_score = 0;
    int frames = 0;
    int speech = 0;       // frames the phone loop hears speech in
    int unexplained = 0;  // of those, frames the grammar gives to silence or fillers
    double margin = 0;    // per frame, to the best other sentence of the grammar's N-best
    bool rival = false;   // the N-best held another sentence
    int nheard = 0;       // the phone loop's phones, silence left out
    Heard heard[kMaxHeard];
    int loud = 0;         // loud frames: the voice in front, not the noise behind (esr_level.h)
    int loud_edges = 0;   // of those, frames before the first word or after the last
    int loud_words = 0;   // of those, frames within a word
    int nuclei = 0;       // syllable nuclei the level shows within the words' span
    int nucleus[kEsrMaxNuclei] = {};   // their frames
    int start = 0;        // the decoder's first frame in the utterance's audio
    int loop_loud_words = 0;   // loud frames within the words of the best path of the grammar's
                               // words in any order
    int nphone = 0;       // the words' phones, placed only when `placed`
    bool placed = false;
    Phone phones[kMaxPhones];
};

// The grammar's best path against its best rival sentence: a command that
// was said stands out, other talk fits several sentences about as badly.
constexpr int kRivals = 20;   // N-best entries looked at

void nbest_margin(EsrObj *o, const char *best, Hypothesis *h) {
    ps_nbest_t *nb = ps_nbest(o->ps);
    for (int k = 0; nb && k < kRivals; k++, nb = ps_nbest_next(nb)) {
        int32 score;
        const char *hyp = ps_nbest_hyp(nb, &score);
        if (hyp && strcmp(hyp, best)) {
            h->rival = true;
            h->margin = (double)(h->score - score) / (h->frames > 0 ? h->frames : 1);
            break;
        }
    }
    if (nb)
        ps_nbest_free(nb);
}

// Row pointers into frames of `nc` values laid end to end, as the decoder takes them.
std::vector<mfcc_t *> frame_rows(std::vector<mfcc_t> &cep, int nc) {
    std::vector<mfcc_t *> rows(cep.size() / nc);
    for (size_t f = 0; f < rows.size(); f++)
        rows[f] = &cep[f * nc];
    return rows;
}

// One search over the buffered utterance, fed as the live audio was.
// With `start`, also where the decoder's frames begin in the audio: its
// voice detector drops the silence before speech, all but the frames it keeps
// from just before it heard speech. They begin as many frames before the end
// of the audio fed as it has searched by then, and one more that its features
// hold back (two in the first piece), as measured against feeding one frame
// at a time, which itself would change the search. A piece in which the
// detector has only begun to hear speech may not have given out the frames it
// keeps (a crowd's voice in the lead-in starts it early): searched by then
// they are too few and the start comes out up to a piece late, so the
// earliest start over the pieces in speech holds.
void decode_utterance(EsrObj *o, const char *search, int *start = nullptr) {
    ps_set_search(o->ps, search);
    ps_start_utt(o->ps);
    int shift = kRate / 100, size = kRate / 40;
    fe_get_input_size(ps_get_fe(o->ps), &shift, &size);
    if (start)
        *start = -1;
    // a copy: the normalisation is taken off the frames in place
    int nc = fe_get_output_size(o->quiet_fe);
    std::vector<mfcc_t> cep;
    if (o->quiet)
        cep = o->qcep;
    std::vector<mfcc_t *> rows = frame_rows(cep, nc);
    for (ivSize at = 0; at < o->utt_len; at += kChunk) {
        ivSize n = o->utt_len - at < kChunk ? o->utt_len - at : kChunk;
        bool in;
        if (o->quiet) {
            int c = (int)(at / kChunk), from = c ? o->qupto[c - 1] : 0;
            if (o->qupto[c] > from)
                ps_process_cep(o->ps, rows.data() + from, o->qupto[c] - from, FALSE, FALSE);
            in = o->qvad[c];
        } else {
            ps_process_raw(o->ps, o->fed.data() + at, n, FALSE, FALSE);
            in = ps_get_in_speech(o->ps);
        }
        if (start && in) {
            int frames = at + n >= (ivSize)size ? (int)((at + n - size) / shift) + 1 : 0;
            int first = frames - ps_get_n_frames(o->ps) - (at == 0 ? 2 : 1);
            first = first > 0 ? first : 0;
            *start = *start < 0 || first < *start ? first : *start;
        }
    }
    if (start && *start < 0)
        *start = 0;
    if (o->quiet && !rows.empty()) {
        // the part frame at the end, then the last frame again for as many as
        // the features look ahead: the decoder's own end of an utterance
        int all = (int)rows.size(), last = o->qupto.back();
        if (all > last)
            ps_process_cep(o->ps, rows.data() + last, all - last, FALSE, FALSE);
        feat_t *f = ps_get_feat(o->ps);
        std::vector<mfcc_t> tail;
        for (int k = 0; f && k < feat_window_size(f); k++)
            tail.insert(tail.end(), o->qcep.end() - nc, o->qcep.end());
        std::vector<mfcc_t *> trows = frame_rows(tail, nc);
        if (!trows.empty())
            ps_process_cep(o->ps, trows.data(), (int)trows.size(), FALSE, FALSE);
    }
    ps_end_utt(o->ps);
}

// `len` samples through the front end, as far as it takes them; the frames it
// gives are added to `out`, or dropped without it.
void fe_feed(fe_t *fe, const int16 *p, size_t len, std::vector<mfcc_t *> &rows, int nc, std::vector<mfcc_t> *out) {
    size_t left = len;
    while (left > 0) {
        int32 got = (int32)rows.size();
        size_t before = left;
        if (fe_process_frames(fe, &p, &left, rows.data(), &got, nullptr) < 0)
            break;
        if (out)
            out->insert(out->end(), rows[0], rows[0] + (size_t)got * nc);
        if (left == before && got == 0)
            break;
    }
}

// The utterance through the front end that takes the noise out, once, chunk
// by chunk as the audio came: every pass then reads the same frames. Its
// noise estimate first settles on the background before the voice, heard
// over and over: started from that second alone it stayed off, and a short
// command in a steady noise was lost where straight decoding of the whole
// recording, its estimate settled long before, heard it.
void quiet_frames(EsrObj *o) {
    fe_t *fe = o->quiet_fe;
    int nc = fe_get_output_size(fe);
    o->qcep.clear();
    o->qupto.clear();
    o->qvad.clear();
    const int room = 256;   // frames one call may give: a chunk's and those held before speech
    std::vector<mfcc_t> buf((size_t)room * nc);
    std::vector<mfcc_t *> rows = frame_rows(buf, nc);
    int32 got = 0;
    fe_start_stream(fe);
    ivSize lead = o->lead < o->utt_len ? o->lead : o->utt_len;
    for (ivSize heard = 0; lead > 0 && heard < kNoiseSettle; heard += lead) {
        fe_start_utt(fe);
        for (ivSize at = 0; at < lead; at += kChunk)
            fe_feed(fe, o->fed.data() + at, lead - at < kChunk ? lead - at : kChunk, rows, nc, nullptr);
        fe_end_utt(fe, rows[0], &got);
    }
    fe_start_utt(fe);
    for (ivSize at = 0; at < o->utt_len; at += kChunk) {
        fe_feed(fe, o->fed.data() + at, o->utt_len - at < kChunk ? o->utt_len - at : kChunk, rows, nc, &o->qcep);
        o->qupto.push_back((int)(o->qcep.size() / nc));
        o->qvad.push_back((char)fe_get_vad_state(fe));
    }
    got = 0;
    fe_end_utt(fe, rows[0], &got);
    if (got > 0)
        o->qcep.insert(o->qcep.end(), buf.begin(), buf.begin() + nc);
}

// Normalisation over the utterance itself, as straight decoding of a whole
// recording has it: a first pass learns the utterance's own mean, which then
// holds for the passes that score it. Live normalisation alone trails behind
// over a short command and loses words in noise.
void normalise_utterance(EsrObj *o) {
    feat_t *f = ps_get_feat(o->ps);
    cmn_t *c = f ? f->cmn_struct : nullptr;
    if (!c)
        return;
    cmn_restore(o->ps, &o->cmn);
    for (int i = 0; i < c->veclen; i++)
        c->sum[i] = 0;
    c->nframe = 0;
    decode_utterance(o, kPhoneSearch);   // the update at its end takes the mean of its frames alone
    cmn_save(o->ps, &o->utt_mean);       // set again, it weighs as a long history and stays
}

// Frames of the voice in front of the microphone, told apart by their level
// alone: near the utterance's loudest and well above its quietest. A crowd
// or a noise behind stays below, so this holds in noise where the phone loop
// hears speech everywhere; other talk forced onto a short command leaves
// most of its loud frames outside the command's words.
EsrLoudness loudness(EsrObj *o, const Hypothesis &h, const EsrSpan *spans, int n) {
    const ivInt16 *heard = o->utt + (ivSize)h.start * kEsrFrameShift;
    int nheard = (int)o->utt_len - h.start * kEsrFrameShift;
    // and no further than the frames searched
    int searched = (h.frames - 1) * kEsrFrameShift + kEsrFrameLen;
    nheard = nheard < searched ? nheard : searched;
    return esr_loudness(heard, nheard > 0 ? nheard : 0, spans, n);
}

void path_loudness(EsrObj *o, Hypothesis *h) {
    EsrSpan spans[kMaxPathWords];
    int n = 0;
    for (int i = 0; i < h->nword; i++)
        if (!h->words[i].filler)
            spans[n++] = {h->words[i].sf, h->words[i].ef};
    EsrLoudness l = loudness(o, *h, spans, n);
    h->loud = l.loud;
    h->loud_edges = l.edges;
    h->loud_words = l.inwords;
    h->nuclei = l.nuclei;
    memcpy(h->nucleus, l.nucleus, sizeof h->nucleus);
}

// A segment's frames, counted from the first segment's start: where the
// other passes' frames begin too.
void seg_frames(ps_seg_t *seg, int *first, int *sf, int *ef) {
    ps_seg_frames(seg, sf, ef);
    if (*first < 0)
        *first = *sf;
    *sf -= *first;
    *ef -= *first;
}

// The phones of a decoder word's pronunciation, at most kEsrMaxPhones.
int word_phones(ps_decoder_t *ps, const char *word, char (*phones)[kEsrPhoneLen]) {
    int n = 0;
    char *text = ps_lookup_word(ps, word);
    char *save = nullptr;
    for (char *p = text ? strtok_r(text, " ", &save) : nullptr; p && n < kEsrMaxPhones; p = strtok_r(nullptr, " ", &save))
        copy_text(phones[n++], kEsrPhoneLen, p, strlen(p));
    if (text)
        ckd_free(text);
    return n;
}

// The grammar's best path; words with alternate pronunciations fold to their word.
bool grammar_pass(EsrObj *o, Hypothesis *h) {
    cmn_restore(o->ps, &o->utt_mean);
    decode_utterance(o, o->scenes[o->scene].name, &h->start);
    const char *hyp = ps_get_hyp(o->ps, &h->score);
    if (!hyp)
        return false;
    h->frames = ps_get_n_frames(o->ps);
    std::string best = hyp;   // the N-best search may reuse the decoder's text
    nbest_margin(o, best.c_str(), h);
    const Scene &s = o->scenes[o->scene];
    int first = -1;   // segments count frames from the decoder's start
    for (ps_seg_t *seg = ps_seg_iter(o->ps); seg; seg = ps_seg_next(seg)) {
        const char *w = ps_seg_word(seg);
        Word x = {};
        seg_frames(seg, &first, &x.sf, &x.ef);
        // a null step of the word graph: neither a word nor a filler of the path
        if (w && !strcmp(w, "(NULL)"))
            continue;
        int32 ascr = 0, lscr, lback;
        ps_seg_prob(seg, &ascr, &lscr, &lback);
        x.ascr = ascr;
        x.filler = is_filler(w);
        copy_text(x.name, sizeof x.name, w, strlen(w));
        if (x.filler) {
            if (h->nword < kMaxPathWords)
                h->words[h->nword++] = x;
            continue;
        }
        char word[kWordLen];
        size_t len = strcspn(w, "(");
        copy_text(word, sizeof word, w, len);
        for (char *c = word; *c; c++)
            *c = (char)tolower((unsigned char)*c);
        x.id = lookup(s, word);
        if (h->nword < kMaxPathWords)
            h->words[h->nword++] = x;
    }
    path_loudness(o, h);
    return true;
}

// Where the path's phones lie: one more search over the utterance, of the
// words' phones in the path's order, each a word of its own, with the
// silence and fillers the grammar's search allows between them. Other talk
// forced onto a command bends the path inside a word: a phone stretched over
// the noise before the voice, the others squeezed to their shortest.
void place_phones(EsrObj *o, Hypothesis *h) {
    h->nphone = 0;
    h->placed = false;
    char said[kEsrMaxPhones][kEsrPhoneLen];
    int nw = 0, ends[kMaxPathWords];   // where each word's phones end
    for (int i = 0; i < h->nword; i++) {
        if (h->words[i].filler)
            continue;
        int n = word_phones(o->ps, h->words[i].name, said);
        if (h->nphone + n > kMaxPhones)
            return;
        for (int k = 0; k < n; k++) {
            Phone &p = h->phones[h->nphone++];
            copy_text(p.phone, sizeof p.phone, said[k], strlen(said[k]));
            p.sf = p.ef = -1;
        }
        ends[nw++] = h->nphone;
    }
    if (h->nphone == 0)
        return;
    // States: before each word and after the last, a pair joined by silence,
    // a noise or nothing, where the grammar's path may pause; then the
    // word's phones one after another.
    cmd_ln_t *config = ps_get_config(o->ps);
    float lw = cmd_ln_float32_r(config, "-lw");
    logmath_t *lmath = ps_get_logmath(o->ps);
    fsg_model_t *fsg = fsg_model_init(kAlignSearch, lmath, lw, h->nphone + nw + 2);
    struct Pause {
        const char *word, *prob;
        int id;
        int32 logp;
    } pauses[] = {{"<sil>", "-silprob", -1, 0}, {"[NOISE]", "-fillprob", -1, 0}};
    for (Pause &p : pauses) {
        char *have = ps_lookup_word(o->ps, p.word);
        if (!have)
            continue;
        ckd_free(have);
        p.id = fsg_model_word_add(fsg, p.word);
        p.logp = (int32)(logmath_log(lmath, cmd_ln_float32_r(config, p.prob)) * lw);
    }
    int state = 0, k = 0;
    for (int b = 0; b <= nw; b++) {
        for (const Pause &p : pauses)
            if (p.id >= 0)
                fsg_model_trans_add(fsg, state, state + 1, p.logp, p.id);
        fsg_model_null_trans_add(fsg, state, state + 1, 0);
        state++;
        for (; b < nw && k < ends[b]; k++, state++) {
            // a '"' is in no grammar's word: these never meet the user's
            char word[kEsrPhoneLen + 1];
            snprintf(word, sizeof word, "\"%s", h->phones[k].phone);
            char *have = ps_lookup_word(o->ps, word);
            if (have)
                ckd_free(have);
            else if (ps_add_word(o->ps, word, h->phones[k].phone, FALSE) < 0) {
                fsg_model_free(fsg);
                return;
            }
            fsg_model_trans_add(fsg, state, state + 1, 0, fsg_model_word_add(fsg, word));
        }
    }
    fsg->start_state = 0;
    fsg->final_state = state;
    glist_free(fsg_model_null_trans_closure(fsg, nullptr));
    // The graph holds its pauses already. Its one path is forced: the beams
    // of a search among words prune it before its end (a phone is a word
    // here), and with no beam its few nodes all stay, which costs little.
    bool fillers = cmd_ln_boolean_r(config, "-fsgusefiller");
    cmd_ln_set_boolean_r(config, "-fsgusefiller", FALSE);
    const char *const beams[] = {"-beam", "-pbeam", "-wbeam"};
    double was[3];
    for (int i = 0; i < 3; i++) {
        was[i] = cmd_ln_float64_r(config, beams[i]);
        cmd_ln_set_float_r(config, beams[i], 0);
    }
    int rv = ps_set_fsg(o->ps, kAlignSearch, fsg);
    for (int i = 0; i < 3; i++)
        cmd_ln_set_float_r(config, beams[i], was[i]);
    cmd_ln_set_boolean_r(config, "-fsgusefiller", fillers);
    fsg_model_free(fsg);
    if (rv)
        return;
    cmn_restore(o->ps, &o->utt_mean);
    decode_utterance(o, kAlignSearch);
    int32 score;
    if (!ps_get_hyp(o->ps, &score))
        return;
    int first = -1;
    k = 0;
    for (ps_seg_t *seg = ps_seg_iter(o->ps); seg; seg = ps_seg_next(seg)) {
        const char *w = ps_seg_word(seg);
        int sf, ef;
        seg_frames(seg, &first, &sf, &ef);
        if (!w || w[0] != '"')
            continue;
        if (k == h->nphone || strcmp(w + 1, h->phones[k].phone)) {
            ps_seg_free(seg);
            return;
        }
        h->phones[k].sf = sf;
        h->phones[k].ef = ef;
        k++;
    }
    // a path that ends before the last phone places none
    h->placed = k == h->nphone;
}

// The phone loop over the same frames: its score shared out to the grammar's words.
void phone_pass(EsrObj *o, Hypothesis *h) {
    cmn_restore(o->ps, &o->utt_mean);
    decode_utterance(o, kPhoneSearch);
    ps_get_hyp(o->ps, &h->phone_score);
    int first = -1;
    for (ps_seg_t *seg = ps_seg_iter(o->ps); seg; seg = ps_seg_next(seg)) {
        int sf, ef;
        seg_frames(seg, &first, &sf, &ef);
        int32 ascr = 0, lscr, lback;
        ps_seg_prob(seg, &ascr, &lscr, &lback);
        const char *phone = ps_seg_word(seg);
        bool sil = is_filler(phone);
        int len = ef - sf + 1;
        if (len <= 0)
            continue;
        for (int i = 0; i < h->nword; i++) {
            Word &w = h->words[i];
            int a = sf > w.sf ? sf : w.sf, b = ef < w.ef ? ef : w.ef;
            if (a > b)
                continue;
            w.phones += (double)ascr * (b - a + 1) / len;
            if (!sil && w.filler)   // speech given to a filler
                h->unexplained += b - a + 1;
        }
        if (sil)
            continue;
        h->speech += len;
        if (h->nheard < kMaxHeard) {
            Heard &p = h->heard[h->nheard++];
            copy_text(p.phone, sizeof p.phone, phone, strlen(phone));
            p.sf = sf;
            p.ef = ef;
        }
    }
}

// The grammar's words in any order over the same frames. A command that was
// said is also the best sequence of its words; other talk forced onto the
// grammar's order leaves voice under pauses that its words, free of that
// order, cover.
void loop_pass(EsrObj *o, Hypothesis *h) {
    cmn_restore(o->ps, &o->utt_mean);
    decode_utterance(o, esr_scene_loop(o->scenes[o->scene].name).c_str());
    int32 score;
    h->loop_loud_words = h->loud_words;   // without a path of its own, no other cover
    if (!ps_get_hyp(o->ps, &score))
        return;
    EsrSpan spans[kMaxPathWords];
    int n = 0, first = -1;
    for (ps_seg_t *seg = ps_seg_iter(o->ps); seg; seg = ps_seg_next(seg)) {
        const char *w = ps_seg_word(seg);
        int sf, ef;
        seg_frames(seg, &first, &sf, &ef);
        if (!is_filler(w) && strcmp(w, "(NULL)") && n < kMaxPathWords)
            spans[n++] = {sf, ef};
    }
    h->loop_loud_words = loudness(o, *h, spans, n).inwords;
}

// The shape of the grammar's path: how many phones each word's pronunciation
// has, and what the phone loop heard under it. Other talk forced onto the
// grammar bends it: words stretched or squeezed, other phones under them.
void path_shape(EsrObj *o, Hypothesis *h) {
    char said[kEsrMaxPhones][kEsrPhoneLen], heard[kEsrMaxPhones][kEsrPhoneLen];
    for (int i = 0; i < h->nword; i++) {
        Word &w = h->words[i];
        if (w.filler)
            continue;
        w.npron = word_phones(o->ps, w.name, said);
        w.nvowel = 0;
        for (int k = 0; k < w.npron; k++) {
            char c = esr_phone_class(said[k]);
            w.nvowel += c == 'F' || c == 'V';
        }
        // a phone heard is under the word where its middle is
        int n = 0;
        for (int k = 0; k < h->nheard && n < kEsrMaxPhones; k++) {
            int mid = (h->heard[k].sf + h->heard[k].ef) / 2;
            if (mid >= w.sf && mid <= w.ef)
                memcpy(heard[n++], h->heard[k].phone, kEsrPhoneLen);
        }
        EsrAgreement a = esr_agreement(heard, n, said, w.npron);
        w.class_edits = a.class_edits;
        w.found = a.found;
    }
}

// The result of a hypothesis, or the empty result for none.
void send_result(EsrObj *o, const Hypothesis *h, ivUInt32 confidence, const ivUInt32 *word_confidence) {
    if (!h) {
        kit_msg(o, ivMsg_Result, 0, nullptr);
        return;
    }
    const Word *words[kMaxPathWords];
    ivUInt32 wconf[kMaxPathWords];
    int n = 0;
    for (int i = 0; i < h->nword; i++)
        if (h->words[i].id) {
            wconf[n] = word_confidence[i];
            words[n++] = &h->words[i];
        }
    // one block: result, slots, items, texts
    size_t size = sizeof(TEsrResult) + n * (sizeof(TSlotInfo) + sizeof(TWordItem) + kWordLen * sizeof(ivCharW));
    auto *block = static_cast<unsigned char *>(kit_alloc(o, (ivSize)size));
    if (!block) {
        kit_msg(o, ivMsg_Result, 0, nullptr);
        return;
    }
    memset(block, 0, size);
    auto *res = reinterpret_cast<TEsrResult *>(block);
    auto *slots = reinterpret_cast<TSlotInfo *>(res + 1);
    auto *items = reinterpret_cast<TWordItem *>(slots + n);
    auto *texts = reinterpret_cast<ivCharW *>(items + n);
    res->iSyntaxID = (ivUInt32)o->scene;
    res->nConfidenceScore = confidence;
    res->nSlot = (ivUInt32)n;
    res->pSlots = n ? slots : nullptr;
    for (int i = 0; i < n; i++) {
        const WordId *w = words[i]->id;
        ivCharW *t = texts + i * kWordLen;
        for (int c = 0; w->word[c] && c < kWordLen - 1; c++) {
            t[c] = (ivCharW)w->word[c];
            if (c < 19)
                slots[i].szName[c] = t[c];
        }
        items[i].nID = w->id;
        items[i].pText = t;
        slots[i].nConfidenceScore = wconf[i];
        slots[i].nItem = 1;
        slots[i].pItems = &items[i];
    }
    kit_msg(o, ivMsg_Result, 1, res);
    kit_free(o, block);
}

// The measures a confidence is made of, each per frame or a share, so that
// they mean the same for an utterance of any length and a grammar of any size.
enum Measure {
    kTotal,        // grammar's path minus the phone loop's, whole utterance
    kWords,        // the same over the grammar's words only
    kWorst,        // the worst word's
    kUnexplained,  // speech the grammar gives to silence or fillers
    kPhones,       // the phone loop's own fit: lower in noise
    kWordPhones,   // the phone loop's fit over the grammar's words
    kSpanSpeech,   // share of the frames from the first word's start to the last word's end that are
                   // speech: the whole utterance's share rises with the words said
    kCover,        // share of the speech the grammar's words cover
    kMargin,       // to the best other sentence of the N-best
    kNoRival,      // the N-best held no other sentence
    kVocab,        // log of the grammar's distinct words: a small grammar's words fit other talk worse
    kShortest,     // log frames per phone of the most squeezed word
    kInnerLongest, // log frames per phone of the most stretched word but the last (of one word, that
                   // one): a slow voice stretches its last word before the pause
    kSpread,       // spread of the words' log frames per phone
    kClassEdits,   // the phone loop's phones against the words' pronunciations, edits per
                   // phone, phones of a class (vowels, stops, ...) counting as equal
    kWorstClassEdits,  // the same for the word that differs most
    kFound,        // share of the words' phones the phone loop heard, in order
    kWorstFound,   // the same for the word least heard
    kLoudEdges,    // share of the loud frames (the voice in front) before the first word and after the last
    kPhoneLongest, // log frames of the longest of the words' phones, where a search over them alone
                   // put them: other talk bends the path inside a word, one phone stretched over the
                   // noise before the voice
    kLoopCover,    // share of the loud frames within the words of the best path of the grammar's words
                   // in any order, less that within the path's words
    kNuclei,       // log of the syllable nuclei the level shows within the words' span against the
                   // path's vowels (one added to each): short talk taken as a long word has fewer
    kNucleiMiss,   // the same, its size either way
    kWordNuclei,   // share of the words whose own frames hold another number of nuclei than vowels
    kMeasures
};
const char *const kMeasureNames[kMeasures] = {"total", "words", "worst", "unexplained", "phones", "wphones",
                                              "spanspeech", "cover", "margin", "norival", "vocab",
                                              "shortest", "innerlongest", "spread", "cedits", "wcedits", "found",
                                              "wfound", "loudedges", "plongest", "wloopcover", "nuclei",
                                              "nucleimiss", "wnuclei"};
// weights (bias first) from bench/fit_voxcmd.py: 50 is its threshold
const double kWeights[kMeasures + 1] = {4.429, 0.1543, 0.13125, 0.0087011, 1.461, 0.011804, 9.5082e-05, 5.0539,
                                        2.7527, 0.0043017, 1.4178, 0.33082, 0.76361, -0.76931, -3.2882, -1.3131,
                                        0.1919, 3.9962, 0.32833, -12.901, -0.38285, -5.3354, -0.58867, -5.4865,
                                        -3.9042};

// The longest placed phone; a path whose phones could not be placed counts
// as squeezed to their shortest (the model's phones have three states).
double longest_phone(const Hypothesis &h) {
    int longest = 3;
    for (int k = 0; h.placed && k < h.nphone; k++) {
        int len = h.phones[k].ef - h.phones[k].sf + 1;
        longest = k == 0 || len > longest ? len : longest;
    }
    return log((double)longest);
}

// Confidence 0..100 of a hypothesis and of each of its words. The grammar's
// path is weighed against the free phone loop over the same frames: a command
// that was said fits the grammar nearly as well as any phone sequence, other
// talk does not. One score per frame alone depends on the noise, so the
// measures are combined with weights fitted on commands of many grammars and
// other talk, by many voices, clean and in several noises.
ivUInt32 confidence(EsrObj *o, const Hypothesis &h, ivUInt32 *word_conf) {
    double worst = 0, sum_a = 0, sum_p = 0;
    int wf = 0;
    // the path's shape over its words
    double shortest = 0, inner_longest = 0, last = 0, lsum = 0, lsq = 0, wcedits = 0, wfound = 0;
    int nw = 0, npron = 0, nvowel = 0, nuclei_off = 0, cedits = 0, found = 0, span_sf = -1, span_ef = -1;
    for (int i = 0; i < h.nword; i++) {
        const Word &w = h.words[i];
        word_conf[i] = 0;
        if (w.filler)
            continue;
        int len = w.ef - w.sf + 1 > 0 ? w.ef - w.sf + 1 : 1;
        double d = (w.ascr - w.phones) / len;
        if (d < worst || wf == 0)
            worst = d;
        // a word as good as the phones gives 50, one that fits as badly as
        // other talk does below 10
        word_conf[i] = (ivUInt32)(100.0 / (1.0 + exp(-(d + 37.0) / 5.0)) + 0.5);
        sum_a += w.ascr;
        sum_p += w.phones;
        wf += len;
        // a word without a pronunciation has no shape
        if (w.npron == 0)
            continue;
        int np = w.npron;
        double l = log((double)len / np), ce = (double)w.class_edits / np, fd = (double)w.found / np;
        wcedits = nw == 0 || ce > wcedits ? ce : wcedits;
        wfound = nw == 0 || fd < wfound ? fd : wfound;
        cedits += w.class_edits;
        found += w.found;
        shortest = nw == 0 || l < shortest ? l : shortest;
        // the word before this one is not the last
        if (nw > 0)
            inner_longest = nw == 1 || last > inner_longest ? last : inner_longest;
        last = l;
        lsum += l;
        lsq += l * l;
        nw++;
        npron += np;
        nvowel += w.nvowel;
        int heard = 0;
        for (int k = 0; k < h.nuclei && k < kEsrMaxNuclei; k++)
            heard += h.nucleus[k] >= w.sf && h.nucleus[k] <= w.ef;
        nuclei_off += heard != w.nvowel;
        if (span_sf < 0)
            span_sf = w.sf;
        span_ef = w.ef;
    }
    if (nw == 1)
        inner_longest = last;
    int span_speech = 0;   // the phone loop's speech frames within the words' span
    for (int k = 0; span_sf >= 0 && k < h.nheard; k++) {
        int a = h.heard[k].sf > span_sf ? h.heard[k].sf : span_sf, b = h.heard[k].ef < span_ef ? h.heard[k].ef : span_ef;
        span_speech += a <= b ? b - a + 1 : 0;
    }
    int frames = h.frames > 0 ? h.frames : 1, speech = h.speech > 0 ? h.speech : 1;
    double m[kMeasures];
    m[kTotal] = (double)(h.score - h.phone_score) / frames;
    m[kWords] = wf ? (sum_a - sum_p) / wf : m[kTotal];
    m[kWorst] = wf ? worst : m[kTotal];
    m[kUnexplained] = (double)h.unexplained / speech;
    m[kPhones] = (double)h.phone_score / frames;
    m[kWordPhones] = wf ? sum_p / wf : m[kPhones];
    m[kSpanSpeech] = span_sf >= 0 && span_ef >= span_sf ? (double)span_speech / (span_ef - span_sf + 1) : 0;
    m[kCover] = (double)wf / speech;
    m[kMargin] = h.rival ? h.margin : 0;
    m[kNoRival] = h.rival ? 0 : 1;
    const Scene &sc = o->scenes[o->scene];
    m[kVocab] = log(sc.nvocab > 1 ? sc.nvocab : 1);
    // no word at all: the shape of a path that fits nothing
    m[kShortest] = shortest;
    m[kInnerLongest] = inner_longest;
    m[kSpread] = nw ? sqrt(fmax(0.0, lsq / nw - (lsum / nw) * (lsum / nw))) : 0;
    m[kClassEdits] = nw ? (double)cedits / npron : 1;
    m[kWorstClassEdits] = nw ? wcedits : 1;
    m[kFound] = nw ? (double)found / npron : 0;
    m[kWorstFound] = nw ? wfound : 0;
    m[kLoudEdges] = (double)h.loud_edges / (h.loud > 0 ? h.loud : 1);
    m[kPhoneLongest] = longest_phone(h);
    m[kLoopCover] = (double)(h.loop_loud_words - h.loud_words) / (h.loud > 0 ? h.loud : 1);
    m[kNuclei] = log((h.nuclei + 1.0) / (nvowel + 1.0));
    m[kNucleiMiss] = fabs(m[kNuclei]);
    m[kWordNuclei] = nw ? (double)nuclei_off / nw : 1;
    double s = kWeights[0];
    char text[1024];
    int at = 0;
    for (int k = 0; k < kMeasures; k++) {
        s += kWeights[k + 1] * m[k];
        at += snprintf(text + at, sizeof text - at, "%s%s %.4f", k ? " " : "", kMeasureNames[k], m[k]);
    }
    kit_msg(o, ivMsg_Trace, 0, text);
    return (ivUInt32)(100.0 / (1.0 + exp(-s)) + 0.5);
}

// The utterance as the scoring passes hear it, with a faint noise under it at
// kFloorBelow dB below its loudest frame. A synthetic voice, or a microphone
// whose own floor lies far below anything the model was trained on, leaves
// bands of the spectrum near empty between and under the voice's harmonics;
// their log energies then fall far out of the model's range and the search
// scores the cepstra of that emptiness. A real room's floor lies about there
// already, so this adds little to it; a noise above it hides it. Seeded anew
// for each utterance: the same audio is scored the same way every time.
// Only under a quiet room (or one not heard long enough to tell): a crowd
// already fills the spectrum, and noise laid under it lost commands.
void floor_utterance(EsrObj *o, const EsrBackground &background) {
    o->fed.assign(o->utt, o->utt + o->utt_len);
    if (background.frames >= kEsrSteadyFrames && background.level >= kQuietRoom)
        return;
    double top = 0, x[kEsrFrameLen];
    for (ivSize at = 0; at + kEsrFrameLen <= o->utt_len; at += kEsrFrameShift) {
        for (int i = 0; i < kEsrFrameLen; i++)
            x[i] = o->utt[at + i];
        top = fmax(top, esr_frame_level(x, kEsrFrameLen));
    }
    double rms = pow(10.0, (top - kFloorBelow) / 20.0);
    if (rms < 0.5)
        return;   // a dither's worth or less: nothing to fill
    uint32_t seed = 12345;
    for (ivSize i = 0; i < o->utt_len; i++) {
        // a sum of four uniform draws: near gaussian, unit variance once scaled
        double u = 0;
        for (int k = 0; k < 4; k++)
            u += (next_draw(seed) >> 8) * (1.0 / 16777216.0) - 0.5;
        double v = o->utt[i] + u * sqrt(3.0) * rms;
        o->fed[i] = (ivInt16)(v > 32767 ? 32767 : v < -32768 ? -32768 : lround(v));
    }
}

// The utterance heard has ended: both searches over it, then its result.
// Talk that outlasted the audio kept is no command, and is not searched
// again: its passes would cost seconds while the microphone's audio piles up.
void end_utterance(EsrObj *o, bool whole) {
    CmnState heard;
    cmn_save(o->ps, &heard);
    Hypothesis h;
    ivUInt32 word_conf[kMaxPathWords];
    bool scored = whole && o->utt_len;
    EsrBackground background = esr_background(o->utt, scored ? (int)o->lead : 0);
    if (scored)
        floor_utterance(o, background);
    // a fan, an engine or wind heard before the voice is taken out of the
    // passes' frames; a crowd's or a quiet room's are left as they are
    o->quiet = scored && esr_steady_noise(background);
    if (o->quiet)
        quiet_frames(o);
    if (scored)
        normalise_utterance(o);
    bool have = scored && grammar_pass(o, &h);
    ivUInt32 conf = 0;
    if (have) {
        place_phones(o, &h);
        phone_pass(o, &h);
        loop_pass(o, &h);
        path_shape(o, &h);
        conf = confidence(o, h, word_conf);
    }
    bool accept = have && (ivInt32)conf >= o->reject;
    // normalisation learnt from speech the grammar could follow, rejected
    // or not (it is the same voice and channel); noise alone would pull it
    // away from speech
    if (have)
        o->cmn = heard;
    cmn_restore(o->ps, &o->cmn);
    ps_set_search(o->ps, o->scenes[o->scene].name);
    o->utt_len = 0;
    o->quiet = false;
    send_result(o, accept ? &h : nullptr, conf, word_conf);
}

ivSize ring_take(EsrObj *o) {
    pthread_mutex_lock(&o->lock);
    ivSize n = o->count < kChunk ? o->count : kChunk;
    for (ivSize i = 0; i < n; i++)
        o->chunk[i] = o->ring[(o->head + i) % kRingSamples];
    o->head = (o->head + n) % kRingSamples;
    o->count -= n;
    pthread_mutex_unlock(&o->lock);
    return n;
}

EsrObj *obj(ivHandle h) { return static_cast<EsrObj *>(h); }

// Keeps the audio of the utterance being heard: while no speech is heard only
// the last lead-in, which holds the speech's start. False when it is full.
bool utt_add(EsrObj *o, const ivInt16 *d, ivSize n, bool speech) {
    if (o->utt_len + n > kUttSamples)
        return false;
    memcpy(o->utt + o->utt_len, d, n * sizeof *d);
    o->utt_len += n;
    if (!speech && o->utt_len > kLeadIn) {
        memmove(o->utt, o->utt + (o->utt_len - kLeadIn), kLeadIn * sizeof *o->utt);
        o->utt_len = kLeadIn;
    }
    return true;
}

// The rest of talk that outlasted the audio kept is no utterance of its own:
// the voice detector, started afresh with each one, would hear it as speech
// begun, and a command in its last words. It ends where the detector hears
// it end, or hears no voice for as long as the silence that ends speech.
void follow_cut_talk(EsrObj *o, bool in, ivSize n) {
    if (in) {
        o->cut.heard = true;
        o->cut.quiet = 0;
        return;
    }
    o->cut.quiet += n * 1000 / kRate;
    if (o->cut.heard || o->cut.quiet >= 10 * speech_end_frames(o))
        o->cut.on = false;
}

// One started scene: decode queued audio until the host ends the run. Speech
// start and end come from the decoder's voice activity detection; the
// response timeout counts audio time, or wall time while no audio comes.
void listen(EsrObj *o) {
    const ivInt32 *p = o->params;
    bool speech = false;
    long long audio_ms = 0, quiet_since = 0, speech_since = 0;
    long long wall_quiet = now_ms(), last_audio = now_ms();
    auto quiet = [&] {
        quiet_since = audio_ms;
        wall_quiet = now_ms();
    };
    EsrVoiceQuiet voice;
    const long long speech_end_ms = 10 * speech_end_frames(o);
    // the decoder's voice detector starts afresh with the run
    o->cut.heard = false;
    o->cut.quiet = 0;
    auto end_speech = [&](bool whole) {
        speech = false;
        ps_end_utt(o->ps);
        if (p[ivParam_SpeechMessages])
            kit_msg(o, ivMsg_SpeechEnd);
        end_utterance(o, whole);
        ps_start_utt(o->ps);
        o->cut.on = !whole;
        o->cut.heard = false;
        o->cut.quiet = 0;
        quiet();
    };
    while (!o->end.load()) {
        ivSize n = ring_take(o);
        if (n == 0) {
            long long now = now_ms();
            if (!speech && p[ivParam_ResponseTimeout] > 0 && now - wall_quiet >= p[ivParam_ResponseTimeout]) {
                kit_msg(o, ivMsg_ResponseTimeout);
                quiet();
            } else if (speech && p[ivParam_AudioStall] > 0 && now - last_audio >= p[ivParam_AudioStall]) {
                end_speech(true);
            } else {
                kit_msg(o, ivMsg_Sleep, kSleepMs);
            }
            continue;
        }
        last_audio = now_ms();
        ps_process_raw(o->ps, o->chunk, n, FALSE, FALSE);
        audio_ms += n * 1000 / kRate;
        bool in = ps_get_in_speech(o->ps);
        if (o->cut.on && !speech) {   // no speech while it goes on
            follow_cut_talk(o, in, n);
            in = false;
        }
        bool full = !utt_add(o, o->chunk, n, speech || in);
        bool too_long = speech && p[ivParam_SpeechTimeout] > 0 && audio_ms - speech_since > p[ivParam_SpeechTimeout];
        if (speech && full)   // longer than any command
            in = false;
        if (!speech && in)
            voice.start();
        // a voice quiet for twice the silence that ends speech is over, though
        // talk behind it keeps the detector in speech; in silence the detector
        // ends it first
        long long voice_quiet = voice.add(o->chunk, (int)n);
        if (voice_quiet >= 2 * speech_end_ms && (speech || in)) {
            in = false;
            // the talk behind since then is no part of the command: kept, it
            // became one more word where the grammar goes on (a number's digit)
            ivSize after = (ivSize)((voice_quiet - kVoiceQuietKept) * kRate / 1000);
            o->utt_len -= after < o->utt_len ? after : o->utt_len;
        }
        if (!speech && in) {
            speech = true;
            // the detector hears speech a few frames after it began, somewhere in this chunk
            o->lead = o->utt_len > n + kSpeechOnset ? o->utt_len - n - kSpeechOnset : 0;
            speech_since = audio_ms;
            if (p[ivParam_SpeechMessages])
                kit_msg(o, ivMsg_SpeechStart);
        } else if (speech && (!in || too_long)) {
            if (too_long)
                kit_msg(o, ivMsg_SpeechTimeout);
            end_speech(!full);
        } else if (!speech && p[ivParam_ResponseTimeout] > 0 && audio_ms - quiet_since >= p[ivParam_ResponseTimeout]) {
            kit_msg(o, ivMsg_ResponseTimeout);
            quiet();
        }
    }
}

}  // namespace

extern "C" {

ivStatus EsrCreate(ivHandle *phEsrObj, TUserOS *os) {
    if (!phEsrObj || !os || os->nSize != sizeof(TUserOS) || !os->lpfnRealloc || !os->lpfnFree ||
        !os->lpfnOpenFile || !os->lpfnCloseFile || !os->lpfnReadFile || !os->lpfnMsgProc)
        return ivErr_InvArg;
    *phEsrObj = nullptr;
    void *mem = os->lpfnRealloc(os->pUser, nullptr, sizeof(EsrObj));
    if (!mem)
        return ivErr_OutOfMemory;
    auto *o = new (mem) EsrObj();
    o->os = *os;
    memset(o->params, 0, sizeof o->params);
    o->params[ivParam_SpeechEnd] = kSpeechEndFrames;
    o->params[ivParam_ResponseTimeout] = 3000;
    o->params[ivParam_VadThreshold] = -1;
    o->params[ivParam_AudioStall] = 500;
    o->params[ivParam_SpeechMessages] = 1;
    pthread_mutex_init(&o->lock, nullptr);
    o->ring = static_cast<ivInt16 *>(kit_alloc(o, kRingSamples * sizeof(ivInt16)));
    o->utt = static_cast<ivInt16 *>(kit_alloc(o, kUttSamples * sizeof(ivInt16)));
    // without its model the kit cannot work at all: the host's stop status
    if (!o->ring || !o->utt || read_resource(o) != ivErr_OK || make_decoder(o, "EsrCreate") != ivErr_OK) {
        EsrDestroy(o);
        return ivErr_FALSE;
    }
    *phEsrObj = o;
    kit_msg(o, ivMsg_Created);
    return ivErr_OK;
}

ivStatus EsrBuildGrammar(ivHandle h, const void *pGrammar, ivSize nSize) {
    EsrObj *o = obj(h);
    if (!o)
        return ivErr_InvHandle;
    if (!pGrammar || !nSize)
        return ivErr_InvArg;
    // the text comes without a terminator
    char *text = static_cast<char *>(kit_alloc(o, nSize + 1));
    if (!text)
        return ivErr_OutOfMemory;
    memcpy(text, pGrammar, nSize);
    text[nSize] = 0;
    // A grammar that cannot be compiled leaves the host a scene it would
    // start for ever in vain: the host's stop status, with the reasons.
    Scene tmp;
    EsrGrammar g;
    std::string prons;
    std::vector<std::string> dicts;
    if (o->userdict[0])
        dicts.push_back(o->userdict);
    dicts.push_back(o->dict);
    std::string error = esr_scene_compile(o->ps, text, nSize, dicts, &g, &prons);
    if (error.empty()) {
        error = scene_words(g, &tmp);
        if (!error.empty())
            esr_scene_remove(o->ps, g.scene);
    }
    if (!error.empty()) {
        kit_free(o, text);
        kit_say("EsrBuildGrammar", error);
        return ivErr_FALSE;
    }
    for (const auto &n : g.notes)
        kit_say("EsrBuildGrammar", about("grammar " + g.name, n));
    copy_text(tmp.name, sizeof tmp.name, g.scene.c_str(), g.scene.size());
    tmp.nvocab = (int)g.words.size();
    int i = 0;
    while (i < o->nscene && strcmp(o->scenes[i].name, tmp.name))
        i++;
    if (i == kMaxScenes) {
        esr_scene_remove(o->ps, tmp.name);
        kit_free(o, text);
        return ivErr_TooManyScenes;
    }
    tmp.prons = static_cast<char *>(kit_alloc(o, (ivSize)prons.size() + 1));
    if (!tmp.prons) {
        kit_free(o, text);
        return ivErr_OutOfMemory;
    }
    memcpy(tmp.prons, prons.c_str(), prons.size() + 1);
    if (i == o->nscene) {
        o->nscene++;
    } else {
        kit_free(o, o->scenes[i].text);
        kit_free(o, o->scenes[i].prons);
    }
    o->scenes[i] = tmp;
    o->scenes[i].text = text;
    o->scenes[i].size = nSize;
    return ivErr_OK;
}

ivStatus EsrSetParam(ivHandle h, ivUInt32 id, ivInt32 value) {
    EsrObj *o = obj(h);
    if (!o)
        return ivErr_InvHandle;
    switch (id) {
    case ivParam_SpeechEnd:
    case ivParam_VadThreshold:
        if (o->params[id] != value)
            o->dirty = true;
        break;
    case ivParam_SpeechTimeout:
    case ivParam_ResponseTimeout:
    case ivParam_AudioStall:
        if (value < 0)
            return ivErr_InvArg;
        break;
    case ivParam_SpeechMessages:
        break;
    default:
        return ivErr_InvParam;
    }
    o->params[id] = value;
    return ivErr_OK;
}

ivStatus EsrStart(ivHandle h, ivCStrA szScene) {
    EsrObj *o = obj(h);
    if (!o)
        return ivErr_InvHandle;
    if (o->phase.load() != kIdle)
        return ivErr_Busy;
    int i = 0;
    while (szScene && i < o->nscene && strcmp(o->scenes[i].name, szScene))
        i++;
    // a scene that was never compiled can never run: the host's stop status
    // rather than cycles that never listen
    if (!szScene || i == o->nscene) {
        // most often a grammar file that declares another name than the host starts
        std::string built;
        for (int k = 0; k < o->nscene; k++)
            built += std::string(k ? ", " : "") + o->scenes[k].name;
        kit_say("EsrStart", std::string("no grammar named \"") + (szScene ? szScene : "") + "\" was built" +
                                (built.empty() ? "" : " (built: " + built + ")"));
        o->phase.store(kFailed);
        return ivErr_FALSE;
    }
    if (o->dirty && make_decoder(o, "EsrStart") != ivErr_OK) {
        o->phase.store(kFailed);
        return ivErr_InvScene;
    }
    o->scene = i;
    pthread_mutex_lock(&o->lock);
    o->head = o->count = 0;
    pthread_mutex_unlock(&o->lock);
    o->phase.store(kStarting);
    ivStatus answer = kit_msg(o, ivMsg_ToStartAudioRec);
    o->capture = answer == 0;
    o->phase.store(answer == 0 ? kRunning : kFailed);
    return answer;
}

ivStatus EsrRun(ivHandle h) {
    EsrObj *o = obj(h);
    if (!o)
        return ivErr_InvHandle;
    // the run may begin before the scene is started
    int phase;
    while ((phase = o->phase.load()) == kIdle || phase == kStarting) {
        if (o->end.load())
            break;
        kit_msg(o, ivMsg_Sleep, kSleepMs);
    }
    if (phase == kFailed) {
        // a scene that cannot run still lasts a response timeout, so that
        // a host that starts it again does not spin
        long long until = now_ms() + (o->params[ivParam_ResponseTimeout] > 0 ? o->params[ivParam_ResponseTimeout] : 1000);
        while (!o->end.load() && now_ms() < until)
            kit_msg(o, ivMsg_Sleep, kSleepMs);
    } else if (phase == kRunning) {
        ps_set_search(o->ps, o->scenes[o->scene].name);
        ps_start_utt(o->ps);
        cmn_save(o->ps, &o->cmn);
        o->utt_len = 0;
        listen(o);
        ps_end_utt(o->ps);
        cmn_restore(o->ps, &o->cmn);   // the rest of the cycle held no result
    }
    ivStatus status = ivErr_OK;
    if (o->capture) {
        o->capture = false;
        status = kit_msg(o, ivMsg_ToStopAudioRec);
    }
    o->end.store(false);
    o->phase.store(kIdle);
    return status;
}

ivStatus EsrEndRun(ivHandle h) {
    EsrObj *o = obj(h);
    if (!o)
        return ivErr_InvHandle;
    o->end.store(true);
    return ivErr_OK;
}

ivStatus EsrAppendAudioData(ivHandle h, const ivInt16 *pData, ivSize nSamples) {
    EsrObj *o = obj(h);
    if (!o)
        return ivErr_InvHandle;
    if (!pData && nSamples)
        return ivErr_InvArg;
    int phase = o->phase.load();
    if (phase != kStarting && phase != kRunning)
        return ivErr_NotStarted;
    pthread_mutex_lock(&o->lock);
    ivSize room = kRingSamples - o->count;
    ivSize n = nSamples < room ? nSamples : room;
    // The front end's dither adds one to samples here and there, and a
    // clipped microphone's full scale wraps round to the negative full scale.
    for (ivSize i = 0; i < n; i++)
        o->ring[(o->head + o->count + i) % kRingSamples] = pData[i] < kSampleTop ? pData[i] : kSampleTop;
    o->count += n;
    pthread_mutex_unlock(&o->lock);
    return n == nSamples ? ivErr_OK : ivErr_BufferFull;
}

ivCStrA EsrErrorText(ivStatus status) {
    static const char *const text[] = {
        "No Error", "No Error", "ivErr_OutOfMemory", "ivErr_InvArg", "ivErr_InvHandle", "ivErr_InvResource",
        "ivErr_InvGrammar", "ivErr_InvScene", "ivErr_InvParam", "ivErr_InvState", "ivErr_FileOpen",
        "ivErr_FileRead", "ivErr_BufferFull", "ivErr_Recognizer", "ivErr_NoSpeech", "ivErr_TooManyScenes",
        "ivErr_NotStarted", "ivErr_Busy",
    };
    if (status < 0 || status >= (ivStatus)(sizeof text / sizeof text[0]))
        return "Unknown Error";
    return text[status];
}

ivStatus EsrDestroy(ivHandle h) {
    EsrObj *o = obj(h);
    if (!o)
        return ivErr_InvHandle;
    if (o->ps)
        ps_free(o->ps);
    if (o->quiet_fe)
        fe_free(o->quiet_fe);
    if (o->config)
        cmd_ln_free_r(o->config);
    for (int i = 0; i < o->nscene; i++) {
        kit_free(o, o->scenes[i].text);
        kit_free(o, o->scenes[i].prons);
    }
    kit_free(o, o->ring);
    kit_free(o, o->utt);
    pthread_mutex_destroy(&o->lock);
    TUserOS os = o->os;
    bool created = o->ps != nullptr;
    o->~EsrObj();
    if (created)
        os.lpfnMsgProc(os.pUser, nullptr, ivMsg_Destroyed, 0, nullptr);
    os.lpfnFree(os.pUser, o);
    return ivErr_OK;
}

}  // extern "C"
