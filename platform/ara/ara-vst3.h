#pragma once

// How the ARA-shaped interfaces travel through a VST3 module: the module's factory lists a
// class of the category below whose createInstance hands out an IFactoryProvider, and each
// audio component answers queryInterface for IInstanceEntryProvider. The ids are our own.

#include "platform/ara/ara-interface.h"
#include "platform/ara/editor-automation.h"

#include <pluginterfaces/base/funknown.h>

#include <atomic>
#include <cstring>

namespace vexmora::platform::ara::vst3
{
constexpr const char* mainFactoryClassCategory = "ARA Main Factory Class";

inline constexpr Steinberg::TUID factoryProviderIid = INLINE_UID (0x5EC0A7A1, 0x1D4B4F0E, 0x9A2C7B31, 0x0F6D2E51);
inline constexpr Steinberg::TUID instanceEntryProviderIid = INLINE_UID (0x5EC0A7A1, 0x1D4B4F0E, 0x9A2C7B31, 0x0F6D2E52);
inline constexpr Steinberg::TUID editorAutomationProviderIid = INLINE_UID (0x5EC0A7A1, 0x1D4B4F0E, 0x9A2C7B31, 0x0F6D2E53);

inline bool sameIid (const Steinberg::TUID a, const Steinberg::TUID b) { return std::memcmp (a, b, sizeof (Steinberg::TUID)) == 0; }

// Created by the module's ARA class; the factory stays valid while the provider is referenced.
class IFactoryProvider : public Steinberg::FUnknown
{
public:
    virtual Factory* PLUGIN_API getFactory() = 0;
};

// Answered by a plug-in instance's component; valid while the instance lives.
class IInstanceEntryProvider : public Steinberg::FUnknown
{
public:
    virtual InstanceEntry* PLUGIN_API getInstanceEntry() = 0;
};

// Answered by a plug-in instance's component; valid while the instance lives.
class IEditorAutomationProvider : public Steinberg::FUnknown
{
public:
    virtual EditorAutomation* PLUGIN_API getEditorAutomation() = 0;
};

// A reference-counted object implementing exactly one interface besides FUnknown.
template <typename Interface>
class SingleInterfaceObject : public Interface
{
public:
    explicit SingleInterfaceObject (const Steinberg::TUID& ownIid) { std::memcpy (iid, ownIid, sizeof (iid)); }
    virtual ~SingleInterfaceObject() = default;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** obj) override
    {
        if (sameIid (queried, iid) || sameIid (queried, Steinberg::FUnknown_iid))
        {
            addRef();
            *obj = static_cast<Interface*> (this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }

    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    Steinberg::TUID iid {};
    std::atomic<Steinberg::uint32> references { 1 };
};
} // namespace vexmora::platform::ara::vst3
