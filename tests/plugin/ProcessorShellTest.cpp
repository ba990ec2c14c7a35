#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorShell, AnswersTheHost)
{
    CordivoxProcessor p;
    EXPECT_EQ (p.getName(), "Cordivox");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
}
