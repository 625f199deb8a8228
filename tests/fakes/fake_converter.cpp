// A stand-in for FFmpeg in tests. It reads a script from its source file (the argument after
// "-i", without the "file:" prefix), one command a line, and carries it out:
//   err TEXT        writes TEXT to the error stream ("\r", "\n", "\\" and "\xHH" are unescaped)
//   sleep MS        sleeps
//   progress S N MS writes a "Duration:" line for S seconds, then N "time=" stamps MS apart
//   output          creates the destination file, failing (exit 1) when it exists, like "-n"
//   crash           dies of SIGSEGV
//   hang            sleeps silently until killed
//   exit CODE       exits with CODE
//   pid FILE        writes its process id to FILE (so a test can tell whether it still runs)
// A source that is no script converts as "progress 2 4 10", "output", "exit 0".
// When FAKE_CONVERTER_LOG is set, the argument list is appended to that file, one a line,
// followed by a line "---".
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {
std::string stripFilePrefix(const std::string &Arg)
{
    return Arg.rfind("file:", 0) == 0 ? Arg.substr(5) : Arg;
}

std::string unescape(const std::string &Text)
{
    std::string Result;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == '\\' && I + 3 < Text.size() && Text[I + 1] == 'x') {
            Result += char(std::strtol(Text.substr(I + 2, 2).c_str(), nullptr, 16)); // \xHH: a raw byte
            I += 3;
        } else if (Text[I] == '\\' && I + 1 < Text.size()) {
            const char Next = Text[++I];
            Result += Next == 'r' ? '\r' : Next == 'n' ? '\n' : Next;
        } else {
            Result += Text[I];
        }
    }
    return Result;
}

void say(const std::string &Text)
{
    std::fwrite(Text.data(), 1, Text.size(), stderr);
    std::fflush(stderr);
}

void sleepMs(long Ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

std::string clock(long Ms)
{
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%02ld:%02ld:%02ld.%02ld", Ms / 3600000, Ms / 60000 % 60,
                  Ms / 1000 % 60, Ms % 1000 / 10);
    return Buffer;
}

int createOutput(const std::string &Destination)
{
    if (std::FILE *Existing = std::fopen(Destination.c_str(), "rb")) {
        std::fclose(Existing);
        say("File '" + Destination + "' already exists. Exiting.\n");
        return 1;
    }
    std::FILE *File = std::fopen(Destination.c_str(), "wb");
    if (!File) {
        say(Destination + ": No such file or directory\n");
        return 1;
    }
    std::fputs("fake mp4\n", File);
    std::fclose(File);
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> Args(argv + 1, argv + argc);
    if (const char *Log = std::getenv("FAKE_CONVERTER_LOG")) {
        std::ofstream Out(Log, std::ios::app);
        for (const std::string &Arg : Args)
            Out << Arg << '\n';
        Out << "---\n";
    }
    std::string Source;
    for (size_t I = 0; I + 1 < Args.size(); ++I) {
        if (Args[I] == "-i")
            Source = stripFilePrefix(Args[I + 1]);
    }
    const std::string Destination = Args.empty() ? std::string() : stripFilePrefix(Args.back());

    std::vector<std::string> Script;
    std::ifstream In(Source);
    for (std::string Line; std::getline(In, Line);)
        Script.push_back(Line);
    if (Script.empty() || Script.front().rfind("#fake", 0) != 0)
        Script = {"progress 2 4 10", "output", "exit 0"};

    for (const std::string &Line : Script) {
        std::istringstream Words(Line);
        std::string Command;
        Words >> Command;
        if (Command == "err") {
            say(unescape(Line.size() > 4 ? Line.substr(4) : std::string()));
        } else if (Command == "sleep") {
            long Ms = 0;
            Words >> Ms;
            sleepMs(Ms);
        } else if (Command == "progress") {
            long Seconds = 0, Steps = 0, StepMs = 0;
            Words >> Seconds >> Steps >> StepMs;
            say("Input #0, matroska,webm, from 'file:" + Source + "':\n  Duration: " +
                clock(Seconds * 1000) + ", start: 0.000000, bitrate: 100 kb/s\n");
            for (long Step = 1; Step <= Steps; ++Step) {
                sleepMs(StepMs);
                say("frame=" + std::to_string(Step) + " fps=0.0 q=-1.0 size=0kB time=" +
                    clock(Seconds * 1000 * Step / Steps) + " bitrate=N/A speed=1x\r");
            }
            say("\n");
        } else if (Command == "output") {
            if (const int Code = createOutput(Destination))
                return Code;
        } else if (Command == "crash") {
            std::raise(SIGSEGV);
        } else if (Command == "hang") {
            for (;;)
                sleepMs(1000);
        } else if (Command == "pid") {
            // Written whole, then renamed: a reader never sees half a number.
            const std::string File = Line.size() > 4 ? Line.substr(4) : std::string();
            std::ofstream(File + ".part") << ::getpid() << '\n';
            std::rename((File + ".part").c_str(), File.c_str());
        } else if (Command == "exit") {
            int Code = 0;
            Words >> Code;
            return Code;
        }
    }
    return 0;
}
