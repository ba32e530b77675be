// An application of the object face: it sees the installed headers and links libRemuxo.so, nothing else.
#include "Remuxo/RemuxoComponent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

using Korvel::Component::CComponentHelper;
using namespace Korvel::Remuxo;

std::vector<char> Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Temp(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("remuxo-client-" + std::to_string(getpid()) + "-" + name))
        .string();
}

/// ffprobe's count of video packets.
int VideoPackets(const std::string& path)
{
    const std::string command = "ffprobe -v error -count_packets -select_streams v -show_entries "
                                "stream=nb_read_packets -of csv=p=0 '" +
                                path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    int count = -1;
    if (pipe) {
        if (std::fscanf(pipe, "%d", &count) != 1)
            count = -1;
        pclose(pipe);
    }
    return count;
}

TEST(ComponentClient, FindsTheThreeFactoriesByNameAndRunsOneJobOfEachKind)
{
    initRemuxoComponentLibrary();
    auto* files = CComponentHelper::getComponentFactory<IFileToFile::IFactory>("FileToFile");
    auto* streamFiles = CComponentHelper::getComponentFactory<IStreamToFile::IFactory>("StreamToFile");
    auto* streams = CComponentHelper::getComponentFactory<IStreamToStream::IFactory>("StreamToStream");
    ASSERT_TRUE(files && streamFiles && streams);
    EXPECT_EQ(CComponentHelper::getComponentFactory<IStreamToStream::IFactory>("FileToFile"), nullptr);
    const int sourceFrames = VideoPackets(SAMPLE_TS);
    ASSERT_GT(sourceFrames, 0);

    const std::string mp4 = Temp("job.mp4");
    {
        auto job = Korvel::Component::makeComponentObject(files->create("ts", "mp4"));
        ASSERT_TRUE(job->open(SAMPLE_TS, mp4.c_str()));
        ASSERT_TRUE(job->startTransform([](int) { return true; }));
        unsigned percent = 0;
        for (int i = 0; i < 3000 && job->getProcess(percent) && percent < 100; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(percent, 100u);
        EXPECT_TRUE(job->close());
    }
    EXPECT_EQ(VideoPackets(mp4), sourceFrames);

    const std::vector<char> stream = Contents(SAMPLE_TS);
    const std::string pushed = Temp("pushed.mp4");
    {
        auto job = Korvel::Component::makeComponentObject(streamFiles->create("ts", "mp4"));
        ASSERT_TRUE(job->open(pushed.c_str()));
        ASSERT_TRUE(job->put(stream.data(), unsigned(stream.size())));
        EXPECT_TRUE(job->close());
    }
    EXPECT_EQ(VideoPackets(pushed), sourceFrames);

    std::vector<char> piped;
    {
        auto job = Korvel::Component::makeComponentObject(streams->create("ts", "ts"));
        ASSERT_TRUE(job->put(stream.data(), unsigned(stream.size())));
        Korvel::TSharedPtr<IRemuxoData> data;
        while (job->get(data))
            piped.insert(piped.end(), data->getBuffer(), data->getBuffer() + data->getLen());
    }
    const std::string ts = Temp("piped.ts");
    std::ofstream(ts, std::ios::binary).write(piped.data(), std::streamsize(piped.size()));
    // No end of input: the last frame may stay in the parser.
    EXPECT_GE(VideoPackets(ts) + 1, sourceFrames);
    std::filesystem::remove(mp4);
    std::filesystem::remove(pushed);
    std::filesystem::remove(ts);
}

} // namespace
