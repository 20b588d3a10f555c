#include "esr_scene.h"

#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/fsg_model.h>

#include <cstring>
#include <unordered_set>

#include "esr_dict.h"

namespace {

// The grammar's words, each once, in one loop: any sequence of them. Its
// arcs cost what the grammar's unweighted ones do, nothing but the word
// penalty, so every path of the grammar is a path of the loop. (The two
// searches' scores are not quite on one scale: each frame's are taken
// from the best of the states that search keeps, and the loop keeps more.)
int install_loop(ps_decoder_t *ps, const EsrGrammar &g, logmath_t *lmath, float lw) {
    std::string name = esr_scene_loop(g.scene);
    fsg_model_t *fsg = fsg_model_init(name.c_str(), lmath, lw, 2);
    fsg->start_state = 0;
    fsg->final_state = 1;
    int32 logp = logmath_log(lmath, 1.0);
    // each word by its first label, in the order of the grammar's words
    std::unordered_set<std::string> seen;
    for (const EsrLabel &l : g.labels) {
        if (!seen.insert(l.word).second)
            continue;
        int wid = fsg_model_word_add(fsg, l.name.c_str());
        fsg_model_trans_add(fsg, 0, 1, logp, wid);
        fsg_model_trans_add(fsg, 1, 1, logp, wid);
    }
    int rv = ps_set_fsg(ps, name.c_str(), fsg);
    fsg_model_free(fsg);
    return rv;
}

// The labels' words, each pronunciation as an alternate ("static{103}(2)"), then the graph.
std::string install(ps_decoder_t *ps, const EsrGrammar &g, const EsrProns &prons) {
    for (const EsrLabel &l : g.labels) {
        const auto &list = prons.at(l.word);
        for (size_t k = 0; k < list.size(); k++) {
            std::string name = k ? l.name + "(" + std::to_string(k + 1) + ")" : l.name;
            char *have = ps_lookup_word(ps, name.c_str());
            if (have) {
                ckd_free(have);
                continue;
            }
            if (ps_add_word(ps, name.c_str(), list[k].c_str(), FALSE) < 0)
                return "\"" + l.word + "\": phones \"" + list[k] + "\" unknown to the model";
        }
    }
    logmath_t *lmath = ps_get_logmath(ps);
    // the language weight scales the decoder's filler and silence penalties in the graph
    float lw = cmd_ln_float32_r(ps_get_config(ps), "-lw");
    fsg_model_t *fsg = fsg_model_init(g.scene.c_str(), lmath, lw, g.nstate);
    fsg->start_state = g.start;
    fsg->final_state = g.final;
    std::vector<int> wid(g.labels.size());
    for (size_t i = 0; i < g.labels.size(); i++)
        wid[i] = fsg_model_word_add(fsg, g.labels[i].name.c_str());
    for (const EsrArc &a : g.arcs) {
        int32 logp = logmath_log(lmath, a.weight);
        if (a.label < 0)
            fsg_model_null_trans_add(fsg, a.from, a.to, logp);
        else
            fsg_model_trans_add(fsg, a.from, a.to, logp, wid[a.label]);
    }
    glist_free(fsg_model_null_trans_closure(fsg, nullptr));
    int rv = ps_set_fsg(ps, g.scene.c_str(), fsg);
    fsg_model_free(fsg);
    if (rv == 0 && install_loop(ps, g, lmath, lw) != 0) {
        ps_unset_search(ps, g.scene.c_str());
        rv = -1;
    }
    return rv == 0 ? "" : "the decoder refused the grammar";
}

}  // namespace

std::string esr_scene_loop(const std::string &scene) { return "_words_" + scene; }

void esr_scene_remove(ps_decoder_t *ps, const std::string &scene) {
    ps_unset_search(ps, scene.c_str());
    ps_unset_search(ps, esr_scene_loop(scene).c_str());
}

std::string esr_scene_compile(ps_decoder_t *ps, const char *text, size_t size,
                              const std::vector<std::string> &dicts, EsrGrammar *g, std::string *prons) {
    std::string error;
    if (!esr_grammar_read(text, size, g, &error))
        return "grammar " + error;
    // installed under it, the grammar would replace one of the kit's own searches
    if (g->scene[0] == '_')
        return "grammar " + g->name + ": a name beginning with \"_\" is the recognizer's own";
    EsrProns found;
    for (const auto &d : dicts) {
        std::string why;
        if (!esr_dict_find(d.c_str(), g->words, &found, &why))
            return "dictionary " + d + (why.empty() ? " cannot be read" : ": " + why);
    }
    std::string missing;
    for (const auto &w : g->words)
        if (!found.count(w))
            missing += "grammar " + g->name + ": no pronunciation of \"" + w + "\" in the dictionaries\n";
    if (!missing.empty()) {
        missing.pop_back();
        return missing;
    }
    error = install(ps, *g, found);
    if (!error.empty())
        return "grammar " + g->name + ": " + error;
    prons->clear();
    for (const auto &e : found)
        for (const auto &p : e.second)
            *prons += e.first + "\t" + p + "\n";
    return "";
}

std::string esr_scene_restore(ps_decoder_t *ps, const char *text, size_t size, const char *prons) {
    EsrGrammar g;
    std::string error;
    if (!esr_grammar_read(text, size, &g, &error))
        return "grammar " + error;
    EsrProns found;
    for (const char *p = prons; *p;) {
        const char *tab = strchr(p, '\t'), *nl = strchr(p, '\n');
        if (!tab || !nl || tab > nl)
            break;
        found[std::string(p, tab)].push_back(std::string(tab + 1, nl));
        p = nl + 1;
    }
    for (const auto &w : g.words)
        if (!found.count(w))
            return "grammar " + g.name + ": no pronunciation of \"" + w + "\"";
    error = install(ps, g, found);
    return error.empty() ? "" : "grammar " + g.name + ": " + error;
}
