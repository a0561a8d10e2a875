// fncproc_spawn.h - the command-line runner behind `system`: a line is cut
// into a pipeline of commands with their redirections, and each command is
// started as a process of its own, without a shell in between.
//
// Syntax, outside quotes:
//   a | b          pipe a's standard output into b's standard input
//   > f, >> f      standard output to f (truncated / appended)
//   2> f, 2>> f    standard error to f ("2" must start a word)
//   < f            standard input from f
//   &              ends the line; the pipeline runs in the background
//   !              followed by nothing but blanks: the same as &
// Words are separated by blanks and tabs. Double quotes group a word and
// protect the characters above (\" is a quote inside or outside them); single
// quotes do the same for everything up to the next single quote. An unclosed
// quote runs to the end of the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ox::stock {

struct Redirection {
    enum Kind { Input, Output, Append, Error, ErrorAppend } kind;
    std::string path;
};

struct Command {
    std::vector<std::string> words;  // program, then its arguments
    std::vector<Redirection> redirections;
};

struct CommandLine {
    std::vector<Command> commands;
    bool background = false;
};

// 0, or EINVAL for an empty command or a redirection without a file.
int parse_command_line(std::string_view text, CommandLine* out);

// Starts every command of the line; environment entries "NAME=value" in
// `env_first` come before the process environment and replace its entries of
// the same name. In the foreground waits
// for all of them and gives the last one's exit code (128 + the signal number
// for one ended by a signal); in the background gives 0 at once, the
// processes being detached so that none is left behind unreaped. A command
// that cannot be started (or waited for) gives the error number made
// negative; commands already started are then waited for.
int run_command_line(const CommandLine& line, const std::vector<std::string>& env_first);

}  // namespace ox::stock
