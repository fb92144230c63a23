// Entry point: hands JUCE the application factory and runs JUCE's main.
#include "app/program/JUCEOEMApplication.h"

namespace {
juce::JUCEApplicationBase* createApplication()
{
    return new JUCEOEMApplication;
}
}  // namespace

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
