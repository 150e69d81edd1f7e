#include "updates/update-manifest.h"

#include <gtest/gtest.h>

using namespace vexmora::updates;

namespace
{
// A manifest that passes every rule; each case below breaks one of them.
juce::var goodManifest()
{
    return juce::JSON::parse (R"({
      "schema": 1, "product": "Vexmora",
      "latest": {
        "version": "1.0.2", "released": "2026-12-01", "summary": "  Fixes.  ",
        "notesUrl": "https://updates.example/notes", "downloadUrl": "https://updates.example/get",
        "components": { "runtime": "1.0.2", "device": "1.0.2", "editBridge": "1.0.2",
                        "deviceProtocol": 1, "compatibility": 2, "editBridgeProtocol": 1 },
        "packages": { "windows": { "file": "Vexmora-1.0.2.msi", "bytes": 1234,
                      "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                      "minimumOs": "Windows 10", "minimumLive": "Live 11" } } } })");
}

juce::var* at (juce::var& root, const juce::StringArray& path)
{
    juce::var* v = &root;
    for (int i = 0; i < path.size() - 1; ++i)
        v = v->getDynamicObject()->getProperties().getVarPointer (juce::Identifier (path[i]));
    return v;
}

struct Case
{
    const char* path; // dotted path of the value to change
    juce::var value;
    const char* reason;
};
} // namespace

TEST (UpdateManifest, AcceptsTheFullManifest)
{
    const auto m = parseUpdateManifest (juce::JSON::toString (goodManifest()), updatePlatformKey());
    ASSERT_TRUE (m.valid) << m.reason;
    EXPECT_TRUE (m.hasPackage);
    EXPECT_EQ (m.summary, "Fixes.");
    EXPECT_EQ (m.packageBytes, 1234);
    EXPECT_EQ (m.minimumLive, "Live 11");
    EXPECT_TRUE (m.isNewerThan ("1.0.1"));
}

TEST (UpdateManifest, EachRuleRejectsWithItsReason)
{
    const juce::String longText = juce::String::repeatedString ("a", 281);
    const std::vector<Case> cases {
        { "schema", 1.0, "unsupported schema" },
        { "schema", "1", "unsupported schema" },
        { "schema", 2, "unsupported schema" },
        { "product", "Other", "wrong product" },
        { "latest", "x", "no latest release" },
        { "latest.version", "1.2.0-beta", "bad version" },
        { "latest.version", "1.2", "bad version" },
        { "latest.version", "1.2.3.4", "bad version" },
        { "latest.version", "1.2.1234567", "bad version" },
        { "latest.released", juce::String::repeatedString ("2", 33), "bad release date" },
        { "latest.released", "2026\n12", "bad release date" },
        { "latest.summary", longText, "summary not plain text or too long" },
        { "latest.summary", juce::String ("a") + juce::String::charToString (0x7f), "summary not plain text or too long" },
        { "latest.notesUrl", "http://updates.example/notes", "notes link is not https" },
        { "latest.downloadUrl", "https://user@updates.example/get", "download link is not https" },
        { "latest.downloadUrl", 5, "download link is not https" },
        { "latest.components", juce::var(), "no components" },
        { "latest.components.device", "1.0.1", "component device does not match the release version" },
        { "latest.components.compatibility", 0, "component compatibility is not a version number" },
        { "latest.components.editBridgeProtocol", "1", "component editBridgeProtocol is not a version number" },
        { "latest.packages", juce::Array<juce::var>(), "no packages" },
        { "latest.packages.windows", "x", "bad package entry" },
        { "latest.packages.windows.file", "C:Vexmora.msi", "bad package file name" },
        { "latest.packages.windows.file", "dir/Vexmora.msi", "bad package file name" },
        { "latest.packages.windows.bytes", 0, "bad package size" },
        { "latest.packages.windows.bytes", 12.5, "bad package size" },
        { "latest.packages.windows.sha256", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", "bad package SHA-256" },
        { "latest.packages.windows.minimumLive", "", "bad minimum requirements" },
    };
    for (const auto& c : cases)
    {
        auto root = goodManifest();
        const auto path = juce::StringArray::fromTokens (c.path, ".", "");
        at (root, path)->getDynamicObject()->setProperty (juce::Identifier (path[path.size() - 1]), c.value);
        const auto m = parseUpdateManifest (juce::JSON::toString (root), updatePlatformKey());
        EXPECT_FALSE (m.valid) << c.path;
        EXPECT_EQ (m.reason, c.reason) << c.path;
        EXPECT_TRUE (m.version.isEmpty() && ! m.hasPackage) << c.path;
    }
}

TEST (UpdateManifest, WholeTextRules)
{
    EXPECT_EQ (parseUpdateManifest ("[1]", "windows").reason, "not a JSON object");
    EXPECT_EQ (parseUpdateManifest ("{", "windows").reason, "not a JSON object");
    EXPECT_EQ (parseUpdateManifest (juce::String::repeatedString (" ", 65537), "windows").reason, "manifest larger than 65536 bytes");
}

TEST (UpdateManifest, MissingPackageIsAcceptedButOffersNothing)
{
    for (const juce::var& package : { juce::var(), juce::var::undefined() })
    {
        auto root = goodManifest();
        auto* packages = root["latest"]["packages"].getDynamicObject();
        if (package.isUndefined())
            packages->removeProperty ("windows");
        else
            packages->setProperty ("windows", package);
        const auto m = parseUpdateManifest (juce::JSON::toString (root), "windows");
        EXPECT_TRUE (m.valid) << m.reason;
        EXPECT_FALSE (m.hasPackage);
        EXPECT_FALSE (m.isNewerThan ("1.0.1"));
    }
    auto root = goodManifest();
    root["latest"].getDynamicObject()->setProperty ("notesUrl", "");
    EXPECT_TRUE (parseUpdateManifest (juce::JSON::toString (root), "windows").valid);
}

TEST (UpdateManifest, VersionOrder)
{
    const std::vector<std::pair<const char*, const char*>> newer {
        { "1.0.2", "1.0.1" },
        { "1.0.1", "1.0.1-beta.4" },
        { "1.0.1-rc.1", "1.0.1-beta.9" },
        { "1.0.1-beta.10", "1.0.1-beta.9" },
        { "2.0.0", "1.99.99" },
        { "1.0.1-Beta.2", "1.0.1-beta.1" },
    };
    for (const auto& [high, low] : newer)
    {
        ReleaseVersion a, b;
        ASSERT_TRUE (parseReleaseVersion (high, a) && parseReleaseVersion (low, b)) << high << " " << low;
        EXPECT_GT (compareReleaseVersions (a, b), 0) << high << " " << low;
        EXPECT_LT (compareReleaseVersions (b, a), 0) << high << " " << low;
    }
    ReleaseVersion a, b;
    ASSERT_TRUE (parseReleaseVersion ("1.0.1", a) && parseReleaseVersion ("1.0.1", b));
    EXPECT_EQ (compareReleaseVersions (a, b), 0);
    for (const char* bad : { "1.0.1-beta.", "1.0.1-be-ta.1", "1.0.1-beta.1234567", "1..1", "a.b.c", "" })
        EXPECT_FALSE (parseReleaseVersion (bad, a)) << bad;
}

TEST (UpdateManifest, AddressRules)
{
    EXPECT_TRUE (isHttpsUrl ("https://updates.example/updates/manifest.json"));
    for (const char* bad : { "http://updates.example/", "https://", "https:///x", "https://a b/", "https://u@h/", "https://h\\x/",
                             "https://h/x y", "https://h/\"" })
        EXPECT_FALSE (isHttpsUrl (bad)) << bad;
    EXPECT_FALSE (isHttpsUrl ("https://h/" + juce::String::repeatedString ("a", 2048)));

    for (const char* local : { "http://127.0.0.1:8080/m.json", "http://127.0.0.1/m.json", "http://localhost:1/", "http://localhost" })
        EXPECT_TRUE (isLocalHttpUrl (local)) << local;
    for (const char* remote : { "http://127.0.0.1:x@host.example/m.json", "http://127.0.0.1:80@host.example", "http://127.0.0.1.host.example/",
                                "http://localhost.host.example:80/", "http://127.0.0.1:99999/", "http://127.0.0.1:/",
                                "https://127.0.0.1/", "http://user@localhost/" })
        EXPECT_FALSE (isLocalHttpUrl (remote)) << remote;
}

TEST (UpdateManifest, TestAddressFromTheEnvironment)
{
    const juce::String def = "https://updates.example/updates/manifest.json";
    EXPECT_EQ (resolveUpdateManifestUrl (def, "  ").url, def);
    EXPECT_TRUE (resolveUpdateManifestUrl (def, "").logText.isEmpty());

    for (const char* accepted : { "https://test.example/m.json", "http://127.0.0.1:5000/m.json", "file:///tmp/m.json" })
    {
        const auto r = resolveUpdateManifestUrl (def, accepted);
        EXPECT_EQ (r.url, accepted);
        EXPECT_EQ (r.logText, "Update check uses the test address " + juce::String (accepted));
    }
    for (const char* refused : { "http://updates.example/m.json", "http://127.0.0.1:5000@evil.example/m.json", "ftp://x" })
    {
        const auto r = resolveUpdateManifestUrl (def, refused);
        EXPECT_EQ (r.url, def) << refused;
        EXPECT_EQ (r.logText, "Update check ignored VEXMORA_UPDATE_MANIFEST_URL (not https, local http or a file).");
    }
}
