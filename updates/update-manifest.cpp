/*
 * Turns manifest text into an UpdateManifest, judges whether its release is newer than the running
 * version, and settles which addresses a check may use. parseUpdateManifest tests the fields in
 * order and stops at the first bad one, returning just a reason. A result that passes is compared
 * through isNewerThan, which parses both version texts and orders them. The URL tests serve both
 * the manifest's links and the choice of manifest address. No state is kept between calls.
 */
#include "updates/update-manifest.h"

#include "core/json-text.h"
#include "core/plain-text.h"

namespace vexmora::updates
{
namespace
{
// Tabs and line breaks fail as well, being below 0x20; an empty text passes.
bool isPrintable (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

// Counts characters, not bytes. An empty text passes, so a required field needs its own isEmpty
// test.
bool printableWithin (const juce::String& text, int maxCharacters)
{
    return text.length() <= maxCharacters && isPrintable (text);
}

// A string field that holds another JSON type counts as empty.
juce::String textOf (const juce::var& value)
{
    return value.isString() ? value.toString() : juce::String();
}

// A double or a bool does not count, so the casts to int64 that follow this test cannot drop a
// fraction.
bool isInteger (const juce::var& value)
{
    return value.isInt() || value.isInt64();
}

bool isObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

// The length limit keeps getIntValue within int range. containsOnly accepts an empty text, so it
// is minLength that refuses one.
bool isDigits (const juce::String& text, int minLength, int maxLength)
{
    return text.length() >= minLength && text.length() <= maxLength && text.containsOnly ("0123456789");
}

// Starts from a new object, so fields read before the failure never reach the caller.
UpdateManifest rejected (const juce::String& reason)
{
    UpdateManifest m;
    m.reason = reason;
    return m;
}
} // namespace

juce::String updatePlatformKey()
{
    return "windows";
}

// Accepts "1.2.3" or "1.2.3-beta.4"; the latter gives 1, 2, 3, label "beta" and number 4. On
// failure `out` is left untouched.
bool parseReleaseVersion (const juce::String& text, ReleaseVersion& out)
{
    const auto core = text.upToFirstOccurrenceOf ("-", false, false);
    // Empty tokens are kept: "1..3" gives three parts, and the digit test then refuses the empty
    // one.
    auto parts = juce::StringArray::fromTokens (core, ".", "");
    if (parts.size() != 3)
        return false;
    for (const auto& part : parts)
        if (! isDigits (part, 1, 6))
            return false;

    ReleaseVersion v;
    v.major = parts[0].getIntValue();
    v.minor = parts[1].getIntValue();
    v.patch = parts[2].getIntValue();

    if (text.containsChar ('-'))
    {
        const auto suffix = text.fromFirstOccurrenceOf ("-", false, false);
        if (! suffix.containsChar ('.'))
            return false;
        const auto label = suffix.upToFirstOccurrenceOf (".", false, false);
        const auto number = suffix.fromFirstOccurrenceOf (".", false, false);
        if (label.isEmpty() || ! label.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
            || ! isDigits (number, 1, 6))
            return false;
        // Lower case here makes "Beta.1" and "beta.1" equal, since the comparison of labels is
        // bytewise.
        v.label = label.toLowerCase();
        v.number = number.getIntValue();
    }
    out = v;
    return true;
}

int compareReleaseVersions (const ReleaseVersion& a, const ReleaseVersion& b)
{
    if (a.major != b.major)
        return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor)
        return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch)
        return a.patch < b.patch ? -1 : 1;
    // A plain release ranks above its labelled ones: 1.2.0 comes after 1.2.0-beta.9.
    if (a.label.isEmpty() != b.label.isEmpty())
        return a.label.isEmpty() ? 1 : -1;
    if (const int byLabel = std::strcmp (a.label.toRawUTF8(), b.label.toRawUTF8()); byLabel != 0)
        return byLabel < 0 ? -1 : 1;
    // Compared as numbers, so beta.10 comes after beta.9, which text order would reverse.
    if (a.number != b.number)
        return a.number < b.number ? -1 : 1;
    return 0;
}

bool UpdateManifest::isNewerThan (const juce::String& currentVersion) const
{
    ReleaseVersion offered, current;
    // A valid manifest without a package for this platform offers nothing, so the checker does not
    // report an update for it.
    if (! valid || ! hasPackage || ! parseReleaseVersion (version, offered) || ! parseReleaseVersion (currentVersion, current))
        return false;
    return compareReleaseVersions (offered, current) > 0;
}

// Runs on the fetched text and again on the stored text at each snapshot, so a state file changed
// on disk meets the same checks.
UpdateManifest parseUpdateManifest (const juce::String& text, const juce::String& platformKey)
{
    if (text.getNumBytesAsUTF8() > maxManifestBytes)
        return rejected ("manifest larger than " + juce::String ((int) maxManifestBytes) + " bytes");

    const auto root = core::json::parseBounded (text, maxManifestBytes);
    if (! isObject (root))
        return rejected ("not a JSON object");
    // The type test comes first because a cast alone would also turn the string "1" into 1.
    if (! isInteger (root["schema"]) || (juce::int64) root["schema"] != 1)
        return rejected ("unsupported schema");
    if (textOf (root["product"]) != "Vexmora")
        return rejected ("wrong product");

    const auto latest = root["latest"];
    if (! isObject (latest))
        return rejected ("no latest release");

    UpdateManifest m;
    m.version = textOf (latest["version"]);
    ReleaseVersion parsed;
    if (! parseReleaseVersion (m.version, parsed))
        return rejected ("bad version");
    m.released = textOf (latest["released"]);
    if (! printableWithin (m.released, 32))
        return rejected ("bad release date");
    m.summary = core::text::trimmed (textOf (latest["summary"]));
    if (! printableWithin (m.summary, 280))
        return rejected ("summary not plain text or too long");
    m.notesUrl = textOf (latest["notesUrl"]);
    if (m.notesUrl.isNotEmpty() && ! isHttpsUrl (m.notesUrl))
        return rejected ("notes link is not https");
    m.downloadUrl = textOf (latest["downloadUrl"]);
    // Unlike the notes link, this one is required: an empty text fails the https test.
    if (! isHttpsUrl (m.downloadUrl))
        return rejected ("download link is not https");

    const auto components = latest["components"];
    if (! isObject (components))
        return rejected ("no components");
    // Compared as exact text, so a difference in letter case alone is a mismatch, though the
    // version order ignores it.
    for (const char* name : { "runtime", "device", "editBridge" })
        if (textOf (components[name]) != m.version)
            return rejected ("component " + juce::String (name) + " does not match the release version");
    for (const char* name : { "deviceProtocol", "compatibility", "editBridgeProtocol" })
        if (! isInteger (components[name]) || (juce::int64) components[name] < 1)
            return rejected ("component " + juce::String (name) + " is not a version number");

    const auto packages = latest["packages"];
    if (! isObject (packages))
        return rejected ("no packages");

    const auto package = packages[juce::Identifier (platformKey)];
    // No entry for the platform leaves the manifest valid but without a package; a malformed entry
    // rejects the whole manifest.
    if (! package.isVoid() && ! package.isUndefined())
    {
        if (! isObject (package))
            return rejected ("bad package entry");
        m.packageFile = textOf (package["file"]);
        if (m.packageFile.isEmpty() || m.packageFile.containsAnyOf ("/\\:") || ! printableWithin (m.packageFile, 200))
            return rejected ("bad package file name");
        if (! isInteger (package["bytes"]) || (juce::int64) package["bytes"] <= 0)
            return rejected ("bad package size");
        m.packageBytes = (juce::int64) package["bytes"];
        m.sha256 = textOf (package["sha256"]);
        // 64 hex digits make 256 bits. Upper-case digits are refused.
        if (m.sha256.length() != 64 || ! m.sha256.containsOnly ("0123456789abcdef"))
            return rejected ("bad package SHA-256");
        m.minimumOs = textOf (package["minimumOs"]);
        m.minimumLive = textOf (package["minimumLive"]);
        if (m.minimumOs.isEmpty() || m.minimumLive.isEmpty() || ! printableWithin (m.minimumOs, 60)
            || ! printableWithin (m.minimumLive, 60))
            return rejected ("bad minimum requirements");
        m.hasPackage = true;
    }
    m.valid = true;
    return m;
}

// The scheme is matched in lower case only, and an empty text fails.
bool isHttpsUrl (const juce::String& url)
{
    if (! url.startsWith ("https://") || url.length() > 2048 || url.containsAnyOf (" \t\r\n\"<>"))
        return false;
    // Runs to the first slash, so a port counts as part of the host. An "@" is refused here but
    // may appear in the path.
    const auto host = url.substring (8).upToFirstOccurrenceOf ("/", false, false);
    return host.isNotEmpty() && ! host.containsAnyOf (" @\\");
}

bool isLocalHttpUrl (const juce::String& url)
{
    if (! url.startsWith ("http://") || url.length() > 2048 || url.containsAnyOf (" \t\r\n\"<>\\"))
        return false;
    // The authority ends at the first "/", "?" or "#"; no user part may hide another host.
    const auto rest = url.substring (7);
    const int end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);
    if (authority.containsChar ('@'))
        return false;
    const auto host = authority.upToFirstOccurrenceOf (":", false, false);
    if (host != "127.0.0.1" && host != "localhost")
        return false;
    if (! authority.containsChar (':'))
        return true;
    const auto port = authority.fromFirstOccurrenceOf (":", false, false);
    // A colon with nothing after it fails, as does "80:90", which is not all digits.
    return isDigits (port, 1, 5) && port.getIntValue() >= 1 && port.getIntValue() <= 65535;
}

// The second string is a message on how the environment value was treated, empty when there was
// none. A refused value falls back to the default address.
ManifestAddress resolveUpdateManifestUrl (const juce::String& defaultUrl, const juce::String& environmentValue)
{
    const auto value = core::text::trimmed (environmentValue);
    if (value.isEmpty())
        return { defaultUrl, {} };
    if (isHttpsUrl (value) || isLocalHttpUrl (value) || value.startsWith ("file:"))
        return { value, "Update check uses the test address " + value };
    return { defaultUrl, "Update check ignored VEXMORA_UPDATE_MANIFEST_URL (not https, local http or a file)." };
}

ManifestAddress resolveUpdateManifestUrl (const juce::String& defaultUrl)
{
    return resolveUpdateManifestUrl (defaultUrl, juce::SystemStats::getEnvironmentVariable ("VEXMORA_UPDATE_MANIFEST_URL", {}));
}
} // namespace vexmora::updates
