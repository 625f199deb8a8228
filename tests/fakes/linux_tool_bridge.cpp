// Under Wine, stands in for Debian's ffmpeg and ffprobe, which make the tests' samples and read
// their outputs on Linux: a Windows program cannot start a Linux one and wait for it, so this one
// (copied as ffmpeg.exe and ffprobe.exe into a folder on the tests' PATH) writes its request,
// with every path in Linux form, into the folder KESTROVA_LINUX_TOOLS_QUEUE names, where
// scripts/test-windows runs it; then it hands on the answer's output, error output and exit code.
//
// A request is ID.req: the working folder, the program and its arguments, each ending in NUL.
// The answer is ID.out, ID.err and, last, ID.rc (the exit code as text).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {
std::string utf8(const std::wstring &Text)
{
    const int Size = WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), int(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string Result(size_t(Size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.c_str(), int(Text.size()), Result.data(), Size, nullptr, nullptr);
    return Result;
}

// The Linux path of a Windows one (Wine's own conversion), or the text as it is.
std::string linuxPath(const std::wstring &Path)
{
    using TConvert = char *(CDECL *)(LPCWSTR);
    static const auto Convert = reinterpret_cast<TConvert>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!Convert)
        return utf8(Path);
    char *Converted = Convert(Path.c_str());
    if (!Converted)
        return utf8(Path);
    std::string Result(Converted);
    HeapFree(GetProcessHeap(), 0, Converted);
    return Result;
}

bool isDosPath(const std::wstring &Text)
{
    return Text.size() >= 3 && iswalpha(Text[0]) && Text[1] == L':' && (Text[2] == L'\\' || Text[2] == L'/');
}

std::string argument(const std::wstring &Text)
{
    static const std::wstring File = L"file:";
    if (Text.compare(0, File.size(), File) == 0 && isDosPath(Text.substr(File.size())))
        return "file:" + linuxPath(Text.substr(File.size()));
    return isDosPath(Text) ? linuxPath(Text) : utf8(Text);
}

std::string readAll(const std::wstring &Path)
{
    std::string Data;
    if (FILE *In = _wfopen(Path.c_str(), L"rb")) {
        char Buffer[1 << 16];
        for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, In)) > 0;)
            Data.append(Buffer, Got);
        std::fclose(In);
    }
    return Data;
}

// A concat demuxer's list names its files in Windows form: a copy beside it names them in Linux
// form, and is read instead.
std::wstring concatListInLinuxForm(const std::wstring &List)
{
    std::string Text = readAll(List), Converted;
    size_t At = 0;
    while (At < Text.size()) {
        size_t End = Text.find('\n', At);
        if (End == std::string::npos)
            End = Text.size();
        std::string Line = Text.substr(At, End - At);
        if (Line.rfind("file '", 0) == 0 && Line.size() > 7 && Line.back() == '\'') {
            const std::string Name = Line.substr(6, Line.size() - 7);
            std::wstring Wide(Name.size(), L'\0');
            Wide.resize(size_t(MultiByteToWideChar(CP_ACP, 0, Name.data(), int(Name.size()), Wide.data(), int(Wide.size()))));
            if (isDosPath(Wide))
                Line = "file '" + linuxPath(Wide) + "'";
        }
        Converted += Line + "\n";
        At = End + 1;
    }
    const std::wstring Copy = List + L".linux";
    if (FILE *Out = _wfopen(Copy.c_str(), L"wb")) {
        std::fwrite(Converted.data(), 1, Converted.size(), Out);
        std::fclose(Out);
    }
    return Copy;
}

void writeAll(HANDLE Handle, const std::string &Data)
{
    for (size_t Done = 0; Done < Data.size();) {
        DWORD Written = 0;
        if (!WriteFile(Handle, Data.data() + Done, DWORD(std::min<size_t>(Data.size() - Done, 1 << 20)), &Written, nullptr)
            || Written == 0)
            return;
        Done += Written;
    }
}
} // namespace

int main()
{
    wchar_t Queue[MAX_PATH * 4] = {};
    if (!GetEnvironmentVariableW(L"KESTROVA_LINUX_TOOLS_QUEUE", Queue, DWORD(std::size(Queue)))) {
        std::fputs("KESTROVA_LINUX_TOOLS_QUEUE is not set\n", stderr);
        return 127;
    }
    int Count = 0;
    wchar_t **Arguments = CommandLineToArgvW(GetCommandLineW(), &Count);
    wchar_t Self[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, Self, DWORD(std::size(Self)));
    std::wstring Program(Self);
    Program = Program.substr(Program.find_last_of(L"\\/") + 1);
    Program = Program.substr(0, Program.find_last_of(L'.'));
    wchar_t Folder[MAX_PATH * 4] = {};
    GetCurrentDirectoryW(DWORD(std::size(Folder)), Folder);

    std::string Request = linuxPath(Folder) + '\0' + utf8(Program) + '\0';
    bool Concat = false;
    for (int I = 1; I < Count; ++I) {
        const std::wstring Word = Arguments[I];
        if (I > 1 && std::wstring(Arguments[I - 1]) == L"-f")
            Concat = Word == L"concat";
        if (Concat && I > 1 && std::wstring(Arguments[I - 1]) == L"-i" && isDosPath(Word)) {
            Request += argument(concatListInLinuxForm(Word)) + '\0';
            Concat = false;
        } else {
            Request += argument(Word) + '\0';
        }
    }

    const std::wstring Base = std::wstring(Queue) + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-"
                              + std::to_wstring(GetTickCount64());
    // Written under another name first, so the runner never reads half a request.
    FILE *Out = _wfopen((Base + L".part").c_str(), L"wb");
    if (!Out || std::fwrite(Request.data(), 1, Request.size(), Out) != Request.size() || std::fclose(Out) != 0
        || !MoveFileW((Base + L".part").c_str(), (Base + L".req").c_str())) {
        std::fputs("cannot queue the request\n", stderr);
        return 127;
    }
    for (;;) {
        if (GetFileAttributesW((Base + L".rc").c_str()) != INVALID_FILE_ATTRIBUTES) {
            const int Code = std::atoi(readAll(Base + L".rc").c_str());
            writeAll(GetStdHandle(STD_OUTPUT_HANDLE), readAll(Base + L".out"));
            writeAll(GetStdHandle(STD_ERROR_HANDLE), readAll(Base + L".err"));
            for (const wchar_t *End : {L".out", L".err", L".rc"})
                DeleteFileW((Base + End).c_str());
            return Code;
        }
        Sleep(10);
    }
}
