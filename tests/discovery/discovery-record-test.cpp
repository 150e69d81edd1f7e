/*
 * Holds the value functions and record rules of discovery to tables of fixed cases: the 63-bit
 * text fingerprint, the identity token of a plug-in description, the names of enum values, and the
 * two predicates that decide whether a record can be chosen or put forward for qualification. The
 * tests work on values in memory and need no plug-in and no folder. Expected numbers and names are
 * written out rather than computed by the code under test, so a change to the hash or to a
 * spelling fails here.
 */
#include "discovery/discovery-record.h"

#include <gtest/gtest.h>

using namespace vexmora::discovery;

// Expected values were computed with a separate script from the published FNV-1a steps and
// this program's offset basis.
TEST (DiscoveryRecord, fingerprintVectors)
{
    // The results are 64-bit hashes with the top bit cleared, so that they fit a signed 64-bit
    // integer without going negative. For "ab" the full hash is 11217423238573040876; less 2^63
    // that is the 1994051201718265068 expected here. The last row gives its length explicitly,
    // because a plain C string would end at its zero byte.
    const std::vector<std::pair<std::string, std::int64_t>> cases {
        { "", 0x14650FB0739D0383LL },
        { "a", 4953267810257967366LL },
        { "ab", 1994051201718265068LL }, // the unmasked hash has its top bit set
        { "VocAlign", 4791698402027019506LL },
        { "Synchro Arts|VocAlign.vst3", 402629654385521048LL },
        { "Caf\xc3\xa9", 7566415590380881239LL },
        { std::string ("\xff\x00\x01", 3), 7827794153264799111LL },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (fingerprint63 (std::string_view (text)), expected) << text;

    // The juce::String overload has to hash the UTF-8 bytes, and so give the number the table
    // expects for the same accented text. CharPointer_UTF8 is needed because juce::String takes a
    // plain char pointer to be ASCII.
    EXPECT_EQ (fingerprint63 (juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9"))), 7566415590380881239LL);
}

TEST (DiscoveryRecord, identityToken)
{
    // Sets the four fields that make up the token: name, manufacturer, version and location.
    juce::PluginDescription d;
    d.name = "VocAlign";
    d.manufacturerName = "Synchro Arts";
    d.version = "7.0.4";
    d.fileOrIdentifier = "/vst3/VocAlign.vst3";
    EXPECT_EQ (identityTokenOf (d), "4243932628134917642");

    // A description with nothing filled in still gets a token; it is not an error.
    EXPECT_EQ (identityTokenOf (juce::PluginDescription()), "6709010286745318683");

    // The same plug-in at another path gets another token, so a token stands for one installation
    // and not for a product.
    auto moved = d;
    moved.fileOrIdentifier = "/other/VocAlign.vst3";
    EXPECT_NE (identityTokenOf (moved), identityTokenOf (d));

    // Fields other than the four do not take part.
    auto other = d;
    other.uniqueId = 77;
    other.pluginFormatName = "VST3";
    EXPECT_EQ (identityTokenOf (other), identityTokenOf (d));

    for (const auto* text : { "", "x", "Melodyne", "ab", "\xe2\x82\xac" })
    {
        juce::PluginDescription p;
        p.name = juce::CharPointer_UTF8 (text);
        const auto token = identityTokenOf (p);
        EXPECT_TRUE (token.containsOnly ("0123456789")) << token;
        // The largest 63-bit value, 9223372036854775807, has 19 decimal digits. The token is that
        // kind of number written without sign or padding, so only zero itself may start with a 0.
        EXPECT_LE (token.length(), 19);
        EXPECT_TRUE (token == "0" || ! token.startsWith ("0")) << token;
    }
}

TEST (DiscoveryRecord, codeNames)
{
    // A number that has no name of its own must still give a text, so the lookup falls back to
    // "none" instead of failing.
    for (const int value : { 0, 8, 255 })
        EXPECT_EQ (vexmora::records::integrationStateName ((vexmora::records::IntegrationState) value), "none") << value;
    // Names are matched with their case. An unknown name becomes the state none, so reading a name
    // and writing it back can change it: "Supported" comes back as "none".
    EXPECT_EQ (vexmora::records::parseIntegrationState ("Supported"), vexmora::records::IntegrationState::none);
    EXPECT_NE (vexmora::records::integrationStateName (vexmora::records::parseIntegrationState ("Supported")), "Supported");
    EXPECT_EQ (vexmora::records::parseIntegrationState ("unsupportedVersion"), vexmora::records::IntegrationState::unsupportedVersion);

    // The bool tells whether the text was recognised. It is needed because unknown is a real value
    // too: the first two lines give the same value and differ only in the bool.
    EXPECT_EQ (vexmora::records::parseCompatibilityName ("unknown"), std::make_pair (vexmora::records::IntegrationCompatibility::unknown, true));
    EXPECT_EQ (vexmora::records::parseCompatibilityName (""), std::make_pair (vexmora::records::IntegrationCompatibility::unknown, false));
    EXPECT_EQ (vexmora::records::parseCompatibilityName ("degraded"), std::make_pair (vexmora::records::IntegrationCompatibility::degraded, true));

    const std::vector<std::pair<DiscoveryStatus, const char*>> statuses {
        { DiscoveryStatus::neverRun, "neverRun" },
        { DiscoveryStatus::started, "started" },
        { DiscoveryStatus::inspecting, "inspecting" },
        { DiscoveryStatus::complete, "complete" },
        { DiscoveryStatus::cancelled, "cancelled" },
    };
    // One table drives both directions, so a status has to survive the trip through its name.
    for (const auto& [status, name] : statuses)
    {
        EXPECT_EQ (discoveryStatusName (status), name);
        EXPECT_EQ (parseDiscoveryStatus (name), status);
    }
    // Five statuses do not mean the numbers 0 to 4: a 4 has to read as neverRun, not as the fifth
    // status in the table. Renumbering the enum without gaps in that order would fail here.
    EXPECT_EQ (discoveryStatusName ((DiscoveryStatus) 4), "neverRun");
    // Unlike parseIntegrationState(), this parser gives nullopt for a name it does not know, so a
    // caller can tell bad text from a real neverRun.
    EXPECT_EQ (parseDiscoveryStatus ("Complete"), std::nullopt);

    EXPECT_EQ (parseIntegrationSource ("custom"), vexmora::records::IntegrationSource::custom);
    EXPECT_EQ (parseIntegrationSource ("automatic"), vexmora::records::IntegrationSource::automatic);
    EXPECT_EQ (parseIntegrationSource ("Custom"), std::nullopt);
    // Writing and reading treat bad input differently: an unknown number is written as the default
    // name, while unknown text is refused with nullopt. The same holds for the product kinds
    // below.
    EXPECT_EQ (integrationSourceName ((vexmora::records::IntegrationSource) 9), "automatic");
    EXPECT_EQ (parseProductKind ("edit"), vexmora::records::ProductKind::edit);
    EXPECT_EQ (parseProductKind ("ALIGN"), std::nullopt);
    EXPECT_EQ (vexmora::records::productKindName ((vexmora::records::ProductKind) 7), "align");
}

TEST (DiscoveryRecord, selectableVocAlign)
{
    const auto make = [] (const char* id, vexmora::records::IntegrationState state, bool ara, const char* path, vexmora::records::ProductKind product) {
        DiscoveryRecord r;
        r.integrationId = id;
        r.state = state;
        r.araCapable = ara;
        r.path = path;
        r.product = product;
        return r;
    };
    const auto align = vexmora::records::ProductKind::align;
    struct Case
    {
        const char* label;
        DiscoveryRecord record;
        bool expected;
    };
    // Each rejected row changes exactly one field of the first row, so a failing label points to
    // the condition that broke. An unsupported version stays selectable, while an experimental
    // state does not.
    const std::vector<Case> cases {
        { "VocAlign 7 supported", make ("integration.synchroarts.vocalign-7.vst3", vexmora::records::IntegrationState::supported, true, "/p", align), true },
        { "VocAlign 7 without path", make ("integration.synchroarts.vocalign-7.vst3", vexmora::records::IntegrationState::supported, true, "", align), false },
        { "Pro unsupported version", make ("integration.synchroarts.vocalign-pro.vst3", vexmora::records::IntegrationState::unsupportedVersion, true, "/p", align), true },
        { "Standard ready", make ("integration.synchroarts.vocalign-standard.vst3", vexmora::records::IntegrationState::ready, true, "/p", align), true },
        { "not ARA", make ("integration.synchroarts.vocalign-7.vst3", vexmora::records::IntegrationState::supported, false, "/p", align), false },
        { "load failed", make ("integration.synchroarts.vocalign-7.vst3", vexmora::records::IntegrationState::loadFailed, true, "/p", align), false },
        { "experimental", make ("integration.synchroarts.vocalign-7.vst3", vexmora::records::IntegrationState::experimental, true, "/p", align), false },
        { "EDIT product", make ("integration.synchroarts.vocalign-7.vst3", vexmora::records::IntegrationState::supported, true, "/p", vexmora::records::ProductKind::edit), false },
        { "other id", make ("integration.celemony.melodyne.vst3", vexmora::records::IntegrationState::supported, true, "/p", align), false },
        { "id in capitals", make ("Integration.synchroarts.vocalign-7.vst3", vexmora::records::IntegrationState::supported, true, "/p", align), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.record.isSelectableVocAlign(), c.expected) << c.label;
}

TEST (DiscoveryRecord, editQualificationCandidate)
{
    // Unlike the helper in the test above, this one leaves araCapable at its default, and the
    // accepted rows pass without it.
    const auto make = [] (const char* id, vexmora::records::IntegrationState state, const char* path, vexmora::records::ProductKind product) {
        DiscoveryRecord r;
        r.integrationId = id;
        r.state = state;
        r.path = path;
        r.product = product;
        return r;
    };
    const auto edit = vexmora::records::ProductKind::edit;
    struct Case
    {
        const char* label;
        DiscoveryRecord record;
        bool expected;
    };
    // The accepted states belong to a bundle that was found but is not qualified. A supported one
    // has nothing left to qualify, and one not detected offers nothing to examine. The last two
    // rows have an accepted state, path and product, so they can fail only on the id.
    const std::vector<Case> cases {
        { "load failed", make ("integration.celemony.melodyne.vst3", vexmora::records::IntegrationState::loadFailed, "/p", edit), true },
        { "detected unqualified", make ("integration.vovious.vovious.vst3", vexmora::records::IntegrationState::detectedUnqualified, "/p", edit), true },
        { "experimental", make ("integration.steinberg.spectralayers.vst3", vexmora::records::IntegrationState::experimental, "/p", edit), true },
        { "supported", make ("integration.celemony.melodyne.vst3", vexmora::records::IntegrationState::supported, "/p", edit), false },
        { "not detected", make ("integration.celemony.melodyne.vst3", vexmora::records::IntegrationState::notDetected, "/p", edit), false },
        { "without path", make ("integration.celemony.melodyne.vst3", vexmora::records::IntegrationState::loadFailed, "", edit), false },
        { "ALIGN product", make ("integration.celemony.melodyne.vst3", vexmora::records::IntegrationState::loadFailed, "/p", vexmora::records::ProductKind::align), false },
        { "no Windows row", make ("integration.synchroarts.repitch.vst3", vexmora::records::IntegrationState::loadFailed, "/p", edit), false },
        { "outside the catalog", make ("", vexmora::records::IntegrationState::detectedUnqualified, "/p", edit), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.record.isEditQualificationCandidate(), c.expected) << c.label;
}
