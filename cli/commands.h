// The subcommands of the bft8 tool. Each takes the words after its own name and returns the exit
// code: 0 success, 1 a text that cannot be sent (check, transmit), 2 a usage error, 3 a file that
// cannot be read or written (including the spot log), 4 a sound device that cannot be used or that
// stopped.
#pragma once

#include <string>
#include <vector>

namespace bft8_cli {

int run_encode(const std::vector<std::string>& args);
int run_decode(const std::vector<std::string>& args);
int run_check(const std::vector<std::string>& args);
int run_demo(const std::vector<std::string>& args);
int run_waterfall(const std::vector<std::string>& args);
int run_listen(const std::vector<std::string>& args);
int run_transmit(const std::vector<std::string>& args);
int run_devices(const std::vector<std::string>& args);
int run_spots(const std::vector<std::string>& args);
int run_skim(const std::vector<std::string>& args);
int run_worker(const std::vector<std::string>& args);
int run_store(const std::vector<std::string>& args);

}  // namespace bft8_cli
