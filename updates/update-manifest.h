#pragma once

#include <juce_core/juce_core.h>

// The update server's manifest, the release versions it names and the address rules of the
// update check. Pure functions without shared state: any thread.
namespace vexmora::updates
{
constexpr size_t maxManifestBytes = 65536;

// The one platform entry of "packages" this build reads.
juce::String updatePlatformKey();

struct ReleaseVersion
{
    int major = 0, minor = 0, patch = 0;
    juce::String label; // lower case; empty when absent
    int number = 0;     // 0 when absent
};

// "1.2.3" or "1.2.3-beta.4"; false for anything else (a label needs its number).
bool parseReleaseVersion (const juce::String& text, ReleaseVersion& out);

// Negative, zero or positive as a is below, equal to or above b. A release without label is
// above the same numbers with a label; labels compare byte-wise, then their numbers.
int compareReleaseVersions (const ReleaseVersion& a, const ReleaseVersion& b);

struct UpdateManifest
{
    bool valid = false;
    juce::String reason; // why it was rejected
    bool hasPackage = false;
    juce::String version, released, summary, notesUrl, downloadUrl, minimumOs, minimumLive, packageFile;
    juce::int64 packageBytes = 0;
    juce::String sha256;

    // Valid, with a package for this platform, and strictly above the current version.
    bool isNewerThan (const juce::String& currentVersion) const;
};

// Checks the manifest text rule by rule; a rejected one carries only its reason.
UpdateManifest parseUpdateManifest (const juce::String& text, const juce::String& platformKey);

// An https address with a plain host part and no characters that could split it.
bool isHttpsUrl (const juce::String& url);

// "http://127.0.0.1[:port]/..." or "http://localhost[:port]/...", with the host read exactly:
// "http://127.0.0.1:1@elsewhere.example/" is not local.
bool isLocalHttpUrl (const juce::String& url);

struct ManifestAddress
{
    juce::String url;
    juce::String logText; // empty when nothing is to be said
};

// The address VEXMORA_UPDATE_MANIFEST_URL names when it is https, local http or a file, else
// the default; environmentValue is that variable's value.
ManifestAddress resolveUpdateManifestUrl (const juce::String& defaultUrl, const juce::String& environmentValue);
ManifestAddress resolveUpdateManifestUrl (const juce::String& defaultUrl);
} // namespace vexmora::updates
