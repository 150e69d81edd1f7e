/*
 * Builds a Windows version resource in memory and puts it into a module file. The bytes are made
 * from the inside out: a child block is finished before its parent copies it in, so each length is
 * known when its header is written. On other systems the function just returns false.
 */
#include "support/version-resource.h"

#include "support/windows-headers.h"

#include <cstring>
#include <vector>

namespace vexmora::test
{
#if defined(_WIN32)
namespace
{
using Bytes = std::vector<char>;

// Counts from the start of the vector, which also holds inside a parent because children are
// copied in at multiples of four. The 6 header bytes and the 24 of the key "Translation" make 30,
// so two zeros follow.
void padToFour (Bytes& bytes)
{
    while (bytes.size() % 4 != 0)
        bytes.push_back (0);
}

// The text in UTF-16 with its terminating zero; its length in characters.
int appendText (Bytes& bytes, const juce::String& text)
{
    int characters = 0;
    // Ends only after the zero is written, so empty text still gives two bytes and a count of 1.
    for (auto p = text.toUTF16();; ++p)
    {
        const auto c = (std::uint16_t) *p;
        bytes.push_back ((char) (c & 0xff));
        bytes.push_back ((char) (c >> 8));
        ++characters;
        if (c == 0)
            return characters;
    }
}

// One block of a version resource: length, value length, type, key, value, then its children,
// each on a four-byte boundary. A text value's length counts characters, a binary one bytes.
Bytes block (const juce::String& key, const Bytes& value, bool textValue, const std::vector<Bytes>& children)
{
    // Room for the three header fields, filled in last because the length covers the children.
    Bytes bytes (6, 0);
    appendText (bytes, key);
    padToFour (bytes);
    bytes.insert (bytes.end(), value.begin(), value.end());
    for (const auto& child : children)
    {
        // Padding goes before a child, so the length takes in no zeros after the last one.
        padToFour (bytes);
        bytes.insert (bytes.end(), child.begin(), child.end());
    }
    const auto length = (std::uint16_t) bytes.size();
    const auto valueLength = (std::uint16_t) (textValue ? value.size() / 2 : value.size());
    const std::uint16_t header[] = { length, valueLength, (std::uint16_t) (textValue ? 1 : 0) };
    std::memcpy (bytes.data(), header, sizeof header);
    return bytes;
}

Bytes textBlock (const juce::String& key, const juce::String& text)
{
    Bytes value;
    appendText (value, text);
    return block (key, value, true, {});
}

Bytes versionInfo (const juce::String& company, const juce::String& original, const juce::String& fileVersion)
{
    VS_FIXEDFILEINFO fixed {};
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    juce::StringArray numbers;
    // "1, 2, 3, 4" leaves empty tokens between comma and space, dropped next. "1.2.3" has no
    // fourth part, which counts as 0, giving 0x00010002 and 0x00030000.
    numbers.addTokens (fileVersion, ", .", {});
    numbers.removeEmptyStrings();
    auto part = [&numbers] (int i) { return (DWORD) (i < numbers.size() ? numbers[i].getIntValue() : 0); };
    fixed.dwFileVersionMS = fixed.dwProductVersionMS = (part (0) << 16) | part (1);
    fixed.dwFileVersionLS = fixed.dwProductVersionLS = (part (2) << 16) | part (3);
    fixed.dwFileOS = VOS_NT_WINDOWS32;
    fixed.dwFileType = VFT_DLL;
    const Bytes fixedBytes (reinterpret_cast<const char*> (&fixed), reinterpret_cast<const char*> (&fixed) + sizeof fixed);

    // The key spells the two translation numbers below in hex; readers use that pair to find this
    // table, so change both together.
    const auto strings = block ("040904b0", {}, true,
                                { textBlock ("CompanyName", company), textBlock ("OriginalFilename", original),
                                  textBlock ("FileVersion", fileVersion) });
    const std::uint16_t translation[] = { 0x0409, 0x04b0 };
    const Bytes translationBytes (reinterpret_cast<const char*> (translation), reinterpret_cast<const char*> (translation) + sizeof translation);
    return block ("VS_VERSION_INFO", fixedBytes, false,
                  { block ("StringFileInfo", {}, true, { strings }),
                    block ("VarFileInfo", {}, true, { block ("Translation", translationBytes, false, {}) }) });
}
} // namespace

bool writeVersionResource (const juce::File& module, const juce::String& company, const juce::String& original,
                           const juce::String& fileVersion)
{
    auto resource = versionInfo (company, original, fileVersion);
    const auto path = module.getFullPathName();
    HANDLE update = ::BeginUpdateResourceW (path.toWideCharPointer(), FALSE);
    if (update == nullptr)
        return false;
    const bool written = ::UpdateResourceW (update, MAKEINTRESOURCEW (16), MAKEINTRESOURCEW (1), MAKELANGID (LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                            resource.data(), (DWORD) resource.size())
                         != FALSE;
    // Called after a failed update too, since it closes the handle; TRUE then discards the
    // changes.
    return ::EndUpdateResourceW (update, written ? FALSE : TRUE) != FALSE && written;
}
#else
bool writeVersionResource (const juce::File&, const juce::String&, const juce::String&, const juce::String&)
{
    return false;
}
#endif
} // namespace vexmora::test
