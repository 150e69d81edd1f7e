#pragma once

#include <memory>

namespace vexmora::test
{
// A dialog of this process, shown for the life of the object: on Windows a standard dialog
// (class "#32770") made from a template, elsewhere a JUCE alert window on the desktop. Message
// thread.
class OwnDialog
{
public:
    OwnDialog();
    ~OwnDialog();

    bool shown() const;
    void setVisible (bool visible);

    struct Window;

private:
    std::unique_ptr<Window> window;
};
} // namespace vexmora::test
