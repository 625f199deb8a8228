// A stand-in for FFmpeg in tests. It reads a script from its source file (the argument after
// "-i", without the "file:" prefix), one command a line, and carries it out:
//   err TEXT        writes TEXT to the error stream ("\r", "\n", "\\" and "\xHH" are unescaped)
//   sleep MS        sleeps
//   waitfor FILE    waits until FILE exists (a test's cue, however fast or slow the machine)
//   progress S N MS writes a "Duration:" line for S seconds, then N "time=" stamps MS apart
//   output          creates the destination file, failing (exit 1) when it exists, like "-n"
//   mp4 MS          the same, as an MP4 whose movie header states a duration of MS milliseconds
//   crash           dies of SIGSEGV
//   hang            sleeps silently until killed
//   exit CODE       exits with CODE
//   pid FILE        writes its process id to FILE (so a test can tell whether it still runs)
//   waitfor FILE    waits silently until FILE exists (so a test acts while the tool is on cue)
//   child FILE      starts a process of its own (as a wrapper starts the real FFmpeg) that writes
//                   its id to FILE and sleeps until killed
//   report FILE     writes how it runs to FILE: "priority=<Windows priority class, or the nice
//                   value>" and "console=<1 when it has a console window, else 0>", one a line
// "-version" prints "ffmpeg version <FAKE_CONVERTER_VERSION, or 5.1.9-fake>" and exits 0;
// "-bsfs" lists "null" and "setts", "-filters" lists "null" and "pad". FAKE_CONVERTER_ANSWER changes how it
// answers them:
// "sleep MS" answers after MS milliseconds, "waitfor FILE" answers once FILE exists (however long
// that takes), "hang" never answers, "crash" dies, "fail" exits with 1, "garbage" prints bytes
// that are no FFmpeg's and exits with 0.
// A source that is no script converts as the script in the file FAKE_CONVERTER_SCRIPT names, or
// else as "progress 2 4 10", "output", "exit 0".
// When FAKE_CONVERTER_LOG is set, the argument list is appended to that file, one a line,
// followed by a line "---". Arguments, names and the log are UTF-8 on every platform.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {
std::filesystem::path pathOf(const std::string &Utf8)
{
    return std::filesystem::path(std::u8string(Utf8.begin(), Utf8.end()));
}

#ifdef _WIN32
std::string toUtf8(const wchar_t *Text)
{
    const int Size = WideCharToMultiByte(CP_UTF8, 0, Text, -1, nullptr, 0, nullptr, nullptr);
    std::string Result(Size > 0 ? Size - 1 : 0, '\0');
    if (Size > 1)
        WideCharToMultiByte(CP_UTF8, 0, Text, -1, Result.data(), Size, nullptr, nullptr);
    return Result;
}

// The arguments as the program was given them: argv holds them in the ANSI code page, which
// cannot carry every name.
std::vector<std::string> arguments(int, char *[])
{
    std::vector<std::string> Result;
    int Count = 0;
    if (wchar_t **Words = CommandLineToArgvW(GetCommandLineW(), &Count)) {
        for (int I = 1; I < Count; ++I)
            Result.push_back(toUtf8(Words[I]));
        LocalFree(Words);
    }
    return Result;
}

long processId()
{
    return long(GetCurrentProcessId());
}

std::string howItRuns()
{
    return "priority=" + std::to_string(GetPriorityClass(GetCurrentProcess())) +
           "\nconsole=" + (GetConsoleWindow() ? "1" : "0") + "\n";
}

[[noreturn]] void crash()
{
    // What Windows reports for a program that died of an access violation, without the crash
    // dialog or debugger a real one would bring up.
    TerminateProcess(GetCurrentProcess(), DWORD(0xC0000005));
    std::abort();
}
#else
std::vector<std::string> arguments(int argc, char *argv[])
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

long processId()
{
    return long(::getpid());
}

std::string howItRuns()
{
    return "priority=" + std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\nconsole=0\n";
}

[[noreturn]] void crash()
{
    std::raise(SIGSEGV);
    std::abort();
}
#endif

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

// The smallest MP4 whose length can be read: a file type box and a movie box holding only its
// movie header (version 0, time scale 1000).
std::string mp4Holding(unsigned long DurationMs)
{
    const auto Word = [](unsigned long Value) {
        return std::string{char(Value >> 24 & 0xFF), char(Value >> 16 & 0xFF), char(Value >> 8 & 0xFF),
                           char(Value & 0xFF)};
    };
    std::string MovieHeader = Word(8 + 100) + "mvhd" + Word(0) + Word(0) + Word(0) + Word(1000) + Word(DurationMs);
    MovieHeader.resize(8 + 100, '\0');
    return Word(16) + "ftypisom" + Word(0x200) + Word(8 + MovieHeader.size()) + "moov" + MovieHeader;
}

// Written whole, then renamed: a reader never sees half a number.
void writePid(const std::string &File)
{
    std::ofstream(pathOf(File + ".part"), std::ios::binary) << processId() << '\n';
    std::error_code Ignored;
    std::filesystem::rename(pathOf(File + ".part"), pathOf(File), Ignored);
}

[[noreturn]] void hang()
{
    for (;;)
        sleepMs(1000);
}

// A process of the fake's own that writes its id to File and sleeps: "-child FILE".
void startChild(const std::string &File)
{
#ifdef _WIN32
    wchar_t Self[MAX_PATH];
    GetModuleFileNameW(nullptr, Self, MAX_PATH);
    std::wstring Line = L"\"" + std::wstring(Self) + L"\" -child \"" + pathOf(File).wstring() + L"\"";
    STARTUPINFOW Startup{};
    Startup.cb = sizeof Startup;
    PROCESS_INFORMATION Started{};
    if (CreateProcessW(nullptr, Line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Startup, &Started)) {
        CloseHandle(Started.hThread);
        CloseHandle(Started.hProcess);
    }
#else
    if (::fork() == 0) {
        writePid(File);
        hang();
    }
#endif
}

// Answers "-version", "-bsfs" or "-filters" as FAKE_CONVERTER_ANSWER says; false when it answers normally.
bool answerOddly(int &Code)
{
    const char *Answer = std::getenv("FAKE_CONVERTER_ANSWER");
    const std::string How = Answer ? Answer : "";
    Code = 0;
    if (How.rfind("sleep ", 0) == 0) {
        sleepMs(std::atol(How.c_str() + 6));
        return false;
    }
    if (How.rfind("waitfor ", 0) == 0) {
        while (!std::filesystem::exists(pathOf(How.substr(8))))
            sleepMs(10);
        return false;
    }
    if (How == "hang")
        hang();
    if (How == "crash")
        crash();
    if (How == "fail") {
        Code = 1;
        return true;
    }
    if (How == "garbage") {
        std::printf("\x89PNG\r\n\x1a\n%s\nversion 7.1\n", std::string(3000, '\xff').c_str());
        return true;
    }
    return false;
}

int createOutput(const std::string &Destination, const std::string &Content = "fake mp4\n")
{
    if (std::ifstream(pathOf(Destination), std::ios::binary).is_open()) {
        say("File '" + Destination + "' already exists. Exiting.\n");
        return 1;
    }
    std::ofstream File(pathOf(Destination), std::ios::binary);
    if (!File.is_open()) {
        say(Destination + ": No such file or directory\n");
        return 1;
    }
    File << Content;
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
#ifdef _WIN32
    // The error stream carries exactly the bytes the script asks for ("\n" stays "\n").
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::vector<std::string> Args = arguments(argc, argv);
    if (Args.size() == 2 && Args[0] == "-child") {
        writePid(Args[1]);
        hang();
    }
    // "-version" and "-bsfs" answer as FFmpeg does, the release as FAKE_CONVERTER_VERSION names
    // it; they are not logged, so the log holds the conversions only.
    if (!Args.empty() && (Args.back() == "-version" || Args.back() == "-bsfs" || Args.back() == "-filters")) {
        if (int Code = 0; answerOddly(Code))
            return Code;
    }
    if (!Args.empty() && Args.back() == "-version") {
        const char *Release = std::getenv("FAKE_CONVERTER_VERSION");
        std::printf("ffmpeg version %s Copyright (c) 2000-2026 the FFmpeg developers\n",
                    Release && *Release ? Release : "5.1.9-fake");
        return 0;
    }
    if (!Args.empty() && Args.back() == "-bsfs") {
        std::printf("Bitstream filters:\nnull\nsetts\n");
        return 0;
    }
    if (!Args.empty() && Args.back() == "-filters") {
        std::printf("Filters:\n ... null              V->V       Pass the source unchanged to the output.\n"
                    " ... pad               V->V       Pad the input video.\n");
        return 0;
    }
    if (const char *Log = std::getenv("FAKE_CONVERTER_LOG")) {
        std::ofstream Out(pathOf(Log), std::ios::app | std::ios::binary);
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
    std::ifstream In(pathOf(Source), std::ios::binary);
    for (std::string Line; std::getline(In, Line);)
        Script.push_back(Line);
    if (Script.empty() || Script.front().rfind("#fake", 0) != 0) {
        Script = {"progress 2 4 10", "output", "exit 0"};
        if (const char *Instead = std::getenv("FAKE_CONVERTER_SCRIPT")) {
            Script.clear();
            std::ifstream Other(pathOf(Instead), std::ios::binary);
            for (std::string Line; std::getline(Other, Line);)
                Script.push_back(Line);
        }
    }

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
        } else if (Command == "waitfor") {
            const std::filesystem::path Cue = pathOf(Line.size() > 8 ? Line.substr(8) : std::string());
            while (!std::filesystem::exists(Cue))
                sleepMs(10);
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
        } else if (Command == "mp4") {
            unsigned long Ms = 0;
            Words >> Ms;
            if (const int Code = createOutput(Destination, mp4Holding(Ms)))
                return Code;
        } else if (Command == "crash") {
            crash();
        } else if (Command == "hang") {
            hang();
        } else if (Command == "waitfor") {
            const std::filesystem::path Cue = pathOf(Line.size() > 8 ? Line.substr(8) : std::string());
            while (!std::filesystem::exists(Cue))
                sleepMs(10);
        } else if (Command == "pid") {
            writePid(Line.size() > 4 ? Line.substr(4) : std::string());
        } else if (Command == "child") {
            startChild(Line.size() > 6 ? Line.substr(6) : std::string());
        } else if (Command == "report") {
            std::ofstream(pathOf(Line.size() > 7 ? Line.substr(7) : std::string()), std::ios::binary)
                << howItRuns();
        } else if (Command == "exit") {
            int Code = 0;
            Words >> Code;
            return Code;
        }
    }
    return 0;
}
