#include "message_fields.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace bft8_cli {

namespace {

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> w;
    std::istringstream in(text);
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// A callsign as messages show it: letters, digits and '/', at least one of each of the first two.
// A hashed callsign shows in angle brackets; "<...>" is one that could not be looked up.
std::string callsign(const std::string& word) {
    std::string w = word;
    if (w.size() >= 2 && w.front() == '<' && w.back() == '>') w = w.substr(1, w.size() - 2);
    if (w.size() < 3 || w.size() > 11) return "";
    bool digit = false, letter = false;
    for (unsigned char c : w) {
        if (std::isdigit(c))
            digit = true;
        else if (std::isupper(c))
            letter = true;
        else if (c != '/')
            return "";
    }
    return digit && letter ? w : "";
}

bool is_grid(const std::string& w) {
    return w.size() == 4 && w != "RR73" && w[0] >= 'A' && w[0] <= 'R' && w[1] >= 'A' && w[1] <= 'R' &&
           std::isdigit(static_cast<unsigned char>(w[2])) && std::isdigit(static_cast<unsigned char>(w[3]));
}

// "-12", "+05", "R-12", "R+05".
bool parse_report(const std::string& word, int& report) {
    std::string w = word.size() > 1 && word[0] == 'R' ? word.substr(1) : word;
    if (w.size() != 3 || (w[0] != '+' && w[0] != '-') || !std::isdigit(static_cast<unsigned char>(w[1])) ||
        !std::isdigit(static_cast<unsigned char>(w[2])))
        return false;
    report = std::atoi(w.c_str());
    return true;
}

// What follows the callsigns: a grid (also "R GRID"), a report, or nothing we read.
void read_exchange(const std::vector<std::string>& w, size_t at, MessageFields& f) {
    if (at < w.size() && w[at] == "R" && at + 1 < w.size()) ++at;
    if (at >= w.size()) return;
    if (is_grid(w[at]))
        f.grid = w[at];
    else
        f.has_report = parse_report(w[at], f.report);
}

}  // namespace

MessageFields message_fields(const std::string& text) {
    MessageFields f;
    std::vector<std::string> w = words(text);
    if (w.empty()) return f;
    if (w[0] == "CQ" || w[0] == "QRZ" || w[0] == "DE") {
        // "CQ DX K1ABC FN42", "CQ 290 K1ABC": a modifier sits between CQ and the callsign.
        size_t at = 1;
        if (at + 1 < w.size() && callsign(w[at]).empty()) ++at;
        if (at < w.size()) f.de_call = callsign(w[at]);
        if (!f.de_call.empty()) read_exchange(w, at + 1, f);
        return f;
    }
    if (w.size() < 2) return f;
    std::string to = callsign(w[0]), de = callsign(w[1]);
    // A called station whose hashed callsign could not be looked up still leaves the rest readable.
    if (to.empty() && w[0] != "<...>") return f;
    f.to_call = to;
    f.de_call = de;
    if (!de.empty()) read_exchange(w, 2, f);
    return f;
}

}  // namespace bft8_cli
