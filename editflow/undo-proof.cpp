/*
 * Writes, reads and checks the text that ties one Consolidate to a Live process, a clip and an
 * Undo title. serialize validates before it writes; parse splits the fields, converts them and
 * validates again, so neither hands out a proof that validate refuses. matchesFreshObservation
 * parses a proof and compares it with a new reading of Live's menu. Failures return false with a
 * sentence in the error string, which success leaves empty.
 */
#include "editflow/undo-proof.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vexmora::editflow
{
namespace
{
// Each of these must appear exactly once in a proof, in whatever order. A key added here must also
// be written by serialize, or its own text would no longer parse.
const char* const keys[] = { "gen", "op", "clip", "track", "sel", "host", "src", "ev", "undo", "enabled", "state" };

bool isUnreserved (unsigned char c)
{
    // The unsigned parameter matters: isalnum is undefined for negative values, which a plain char
    // above 127 can give.
    return std::isalnum (c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

std::string escape (const std::string& text)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text)
    {
        // Taken as unsigned so that the shift below gives an index from 0 to 15. '|' is 0x7C and
        // becomes "%7C", '=' becomes "%3D", so a value cannot contain either separator.
        const auto c = static_cast<unsigned char> (ch);
        if (isUnreserved (c))
            out += (char) c;
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescape (const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A raw byte that escape would have encoded, such as a space or '=', fails the whole
        // value, and so does a cut-off escape like "%4". Lower-case hex digits are accepted
        // although escape writes upper case.
        const auto c = (unsigned char) text[i];
        if (isUnreserved (c))
            out += (char) c;
        else if (c == '%' && i + 2 < text.size() && hexValue (text[i + 1]) >= 0 && hexValue (text[i + 2]) >= 0)
        {
            // "%7C" gives 7 * 16 + 12 = 124, which is '|'. The two digits are then skipped.
            out += (char) (hexValue (text[i + 1]) * 16 + hexValue (text[i + 2]));
            i += 2;
        }
        else
            return false;
    }
    return true;
}

std::string trimmedLower (std::string text)
{
    // Cuts at the first TAB before trimming, so " Undo Consolidate\tCtrl+Z" becomes "undo
    // consolidate".
    text = text.substr (0, text.find ('\t'));
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    // Text of nothing but whitespace returns empty here; substr would throw if it were given npos
    // as its start.
    const auto first = text.find_first_not_of (" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    return text.substr (first, text.find_last_not_of (" \t\r\n\f\v") - first + 1);
}

bool contains (const std::string& text, const char* part) { return text.find (part) != std::string::npos; }

bool fail (std::string& error, const char* text)
{
    error = text;
    return false;
}

const std::string& lookup (const std::vector<std::pair<std::string, std::string>>& fields, const char* key)
{
    // Static because a reference to it is returned. A found value is a reference into fields,
    // which must outlive its use.
    static const std::string none;
    for (const auto& [k, v] : fields)
        if (k == key)
            return v;
    return none;
}
} // namespace

std::string hostFingerprintOf (const HostObservation& observation)
{
    // The creation time tells a restarted Live from the earlier one even when both had the same
    // pid.
    return std::to_string (observation.livePid) + ":" + std::to_string (observation.processCreationTime) + ":"
           + observation.executableName;
}

bool parseUndoProofFields (const std::string& text, std::vector<std::pair<std::string, std::string>>& fields,
                           std::string& error)
{
    fields.clear();
    error.clear();
    if (text.rfind ("v1|", 0) != 0)
        return fail (error, "Undo proof is not a bound host observation.");

    std::vector<std::string> seen;
    // Skips the three characters of "v1|". With nothing after them the loop does not run, and the
    // count at the end refuses the text.
    size_t start = 3;
    while (start < text.size())
    {
        const auto bar = text.find ('|', start);
        const auto field = text.substr (start, bar == std::string::npos ? std::string::npos : bar - start);
        const auto equals = field.find ('=');
        // "=x" and a field without '=' are refused here; "op=" passes with an empty value, which
        // validate judges later.
        if (field.empty() || equals == std::string::npos || equals == 0)
            return fail (error, "Undo proof contains a malformed field.");
        const auto key = field.substr (0, equals);
        if (std::find (std::begin (keys), std::end (keys), key) == std::end (keys))
            return fail (error, "Undo proof contains an unknown field.");
        if (std::find (seen.begin(), seen.end(), key) != seen.end())
            return fail (error, "Undo proof contains a duplicate field.");
        seen.push_back (key);
        std::string value;
        if (! unescape (field.substr (equals + 1), value))
            return fail (error, "Undo proof contains an invalid escaped field.");
        fields.emplace_back (key, value);
        if (bar == std::string::npos)
            break;
        // Without this check a final '|' would simply end the loop and be accepted.
        if (bar + 1 == text.size())
            return fail (error, "Undo proof contains a trailing separator.");
        start = bar + 1;
    }
    // The keys seen are known and distinct by now, so an equal count means that none is missing.
    if (seen.size() != std::size (keys))
        return fail (error, "Undo proof is missing a bound field.");
    return true;
}

bool UndoProof::parse (const std::string& text, UndoProof& proof, std::string& error)
{
    std::vector<std::pair<std::string, std::string>> fields;
    if (! parseUndoProofFields (text, fields, error))
        return false;

    // Filled apart from the caller's proof, which stays untouched unless every check passes.
    UndoProof read;
    const auto& gen = lookup (fields, "gen");
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // look like a failure of this call.
    errno = 0;
    char* end = nullptr;
    const auto value = std::strtoll (gen.c_str(), &end, 10);
    // Looks only at the characters strtoll consumed. For "abc" or an empty value it consumes none,
    // and its 0 is not mistaken for a number.
    const bool anyDigit = std::any_of (gen.c_str(), (const char*) end, [] (char c) { return std::isdigit ((unsigned char) c) != 0; });
    if (! anyDigit || errno == ERANGE)
        return fail (error, "Undo proof generation is missing or invalid.");
    read.generation = value;
    read.operationId = lookup (fields, "op");
    read.clipId = lookup (fields, "clip");
    read.track = lookup (fields, "track");
    read.selectionFingerprint = lookup (fields, "sel");
    read.hostFingerprint = lookup (fields, "host");
    read.sourcePath = lookup (fields, "src");
    read.undoTitle = lookup (fields, "undo");
    const auto& ev = lookup (fields, "ev");
    // The ev field itself must be there, but an empty value counts as title evidence.
    if (ev.empty() || ev == "undo-title")
        read.evidence = UndoEvidence::undoTitle;
    else if (ev == "consolidate-file")
        read.evidence = UndoEvidence::consolidateFile;
    else
        return fail (error, "Undo proof names an unknown kind of evidence.");
    // Unexpected text for enabled or state is no parse error here: it becomes false or unknown,
    // and validate then refuses both.
    read.enabled = lookup (fields, "enabled") == "1";
    const auto& state = lookup (fields, "state");
    read.menuState = state == "item-present" ? UndoMenuState::itemPresent
                     : state == "no-item"    ? UndoMenuState::noItem
                                             : UndoMenuState::unknown;
    if (! read.validate (error))
        return false;
    proof = std::move (read);
    return true;
}

bool UndoProof::validate (std::string& error) const
{
    error.clear();
    if (generation <= 0 || operationId.empty() || clipId.empty() || track.empty() || selectionFingerprint.empty()
        || hostFingerprint.empty() || sourcePath.empty() || undoTitle.empty() || ! enabled)
        return fail (error, "Undo proof is missing bound host identity.");
    // With file evidence the title need not name Consolidate, so the wording checks below are
    // skipped; a present Undo entry is still required.
    if (evidence == UndoEvidence::consolidateFile)
        return menuState == UndoMenuState::itemPresent || fail (error, "Undo menu observation did not show a present top item.");

    const auto t = trimmedLower (undoTitle);
    // Refuses a title that is only the "can undo" flag passed along, such as "1" or "can_undo:
    // true": it says that something can be undone, not what.
    if (t == "1" || t == "true" || t == "can_undo" || t == "can_undo=1" || (t.size() >= 8 && contains (t, "can_undo")))
        return fail (error, "can_undo alone does not prove this Consolidate is the top Undo entry.");
    if (menuState != UndoMenuState::itemPresent)
        return fail (error, "Undo menu observation did not show a present top item.");
    // "Undo Consolidate" passes. "Undo Consolidate Time to New Scene" holds both words but belongs
    // to another command, so it is refused by its ending.
    if (! contains (t, "undo") || ! contains (t, "consolidate") || contains (t, "redo") || contains (t, "time to new scene"))
        return fail (error, "Undo title does not name Consolidate, so this mutation is not owned.");
    return true;
}

bool UndoProof::serialize (std::string& text, std::string& error) const
{
    if (! validate (error))
        return false;
    // validate has passed, so this writes "enabled=1" and "state=item-present"; text is left alone
    // on failure. Free text goes through escape, while the numbers and fixed words need none.
    text = "v1|gen=" + std::to_string (generation) + "|op=" + escape (operationId) + "|clip=" + escape (clipId)
           + "|track=" + escape (track) + "|sel=" + escape (selectionFingerprint) + "|host=" + escape (hostFingerprint)
           + "|src=" + escape (sourcePath) + "|ev="
           + (evidence == UndoEvidence::consolidateFile ? "consolidate-file" : "undo-title") + "|undo=" + escape (undoTitle)
           + "|enabled=" + (enabled ? "1" : "0") + "|state="
           + (menuState == UndoMenuState::itemPresent ? "item-present"
              : menuState == UndoMenuState::noItem    ? "no-item"
                                                      : "unknown");
    return true;
}

bool UndoProof::matchesFreshObservation (const std::string& proofText, const HostObservation& fresh, std::string& error)
{
    UndoProof proof;
    if (! parse (proofText, proof, error))
        return false;
    const auto& menu = fresh.menu;
    if (! menu.menuRead)
        return fail (error, "Fresh Undo menu observation is unavailable.");
    // The same Undo title in another Live (restarted, or a second one) proves nothing about this Set.
    if (hostFingerprintOf (fresh) != proof.hostFingerprint)
        return fail (error, "Fresh host observation is not the Live this Consolidate proof was made in.");
    if (menu.undoState != UndoMenuState::itemPresent || ! menu.undoEnabled)
        return fail (error, "Fresh Undo observation does not show an enabled top item.");
    // An exact comparison, case included. The fresh text has already lost its '&' and accelerator
    // in menuItemText, so the proof's title must be in that form too.
    if (menu.undoText != proof.undoTitle)
        return fail (error, "Fresh Undo title does not match the copied Consolidate proof.");
    // Only an entry that is there and greyed out refuses; a menu without Consolidate does not.
    if (proof.evidence == UndoEvidence::consolidateFile && menu.consolidatePresent && ! menu.consolidateEnabled)
        return fail (error, "Live no longer offers Consolidate for the selection this proof was made for.");
    error.clear();
    return true;
}
} // namespace vexmora::editflow
