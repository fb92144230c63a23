// Entry point: answers "--help" and "--version" and refuses to start without a
// display, then hands JUCE the application factory and runs JUCE's main.
#include "program/JUCEOEMApplication.h"
#include "program/ProcessConventions.h"

namespace {
juce::JUCEApplicationBase* createApplication()
{
    return new JUCEOEMApplication;
}
}  // namespace

int main(int argc, char* argv[])
{
    if (auto code = ProcessConventions::handleStart(argc, argv))
        return *code;
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
