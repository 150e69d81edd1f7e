// A plug-in that streams its sources through one host reader while it plays renders exactly
// what one that holds them whole does, wherever a render starts, jumps or crosses the windows
// it reads. Through the in-process fake plug-in with a streaming document behaviour.

#include "align/align-test-support.h"
#include "standins/ara-document/ara-fake-backend.h"

#include <gtest/gtest.h>

namespace vexmora::test::align
{
namespace
{
using namespace platform::ara;
using test::ara::TestHost;
using test::ara::TestModel;

class StreamingBehaviour final : public platform::ara::plugin::DocumentBehaviour
{
public:
    std::vector<std::uint8_t> storeState (platform::ara::plugin::Document&) override { return {}; }
    bool restoreState (platform::ara::plugin::Document&, const std::vector<std::uint8_t>&) override { return true; }
    bool streamsAudio() const override { return true; }
};

TEST (StandinStream, RendersWhatTheWholeSourceHoldsAcrossWindowsAndJumps)
{
    constexpr double sampleRate = 48000.0;
    constexpr int totalFrames = 3 * 65536 + 1234; // three whole read windows and a part
    constexpr int regionStart = 24000;            // 0.5 s into playback
    TempFolder folder;
    const auto source = noise (totalFrames, 3, 2);
    test::ara::writeWav (folder / "dub.wav", source, sampleRate);

    FakePluginOptions options;
    options.makeBehaviour = [] { return std::make_unique<StreamingBehaviour>(); };
    FakeBackend fake (options);
    juce::OwnedArray<juce::PluginDescription> types;
    fake.findDescriptions (options.fileOrIdentifier, types);
    ASSERT_FALSE (types.isEmpty());
    auto description = *types.getFirst();
    description.name = options.araClassName;
    description.hasARAExtension = true;
    auto factory = fake.createFactory (description).factory;
    ASSERT_NE (factory, nullptr);
    TestHost host;
    auto* document = factory->createDocumentController (host.controllers(), { "Vexmora" });
    ASSERT_NE (document, nullptr);
    TestModel model;
    ASSERT_TRUE (test::ara::buildModel (*document, host, { folder / "dub.wav" }, { regionStart / sampleRate }, model));
    EXPECT_EQ (host.openReaders(), 1); // the stream's, and no whole copy read through it
    juce::String error;
    auto instance = fake.createInstance (description, sampleRate, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    auto bound = fake.bind (*instance, *document, roles::all, roles::playbackRenderer);
    ASSERT_NE (bound.extension, nullptr);
    bound.extension->playbackRenderer()->addPlaybackRegion (model.regions[0]);

    const struct
    {
        std::int64_t start, frames;
        int blockSize;
    } cases[] = {
        { 0, regionStart + totalFrames + 500, 3000 },   // before the region, every window, past its end
        { 150000, 20000, 4096 },                        // a jump ahead into the middle
        { 30000, 70000, 777 },                          // back, across a window edge in odd blocks
        { regionStart + totalFrames - 100, 5000, 512 }, // the tail
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.start);
        const auto rendered = test::ara::render (*instance, c.start, c.frames, sampleRate, c.blockSize);
        ASSERT_EQ (rendered.size(), 2u);
        int wrong = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (std::int64_t i = 0; i < c.frames; ++i)
            {
                const auto index = c.start + i - regionStart;
                const auto expected = index >= 0 && index < totalFrames ? source[(size_t) ch][(size_t) index] : 0.0f;
                if (rendered[(size_t) ch][(size_t) i] != expected && ++wrong <= 3)
                    ADD_FAILURE() << "channel " << ch << " frame " << c.start + i;
            }
        EXPECT_EQ (wrong, 0);
    }

    instance.reset();
    test::ara::destroyModel (*document, model);
    EXPECT_EQ (host.openReaders(), 0); // the stream's reader ends with its source
    document->destroyDocumentController();
}
} // namespace
} // namespace vexmora::test::align
