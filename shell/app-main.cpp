/*
 * Makes CorvaneApp the application object that JUCE creates and runs.
 */
#include "shell/corvane-app.h"

START_JUCE_APPLICATION (vexmora::shell::CorvaneApp)
