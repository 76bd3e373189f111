// The console report of a benchmark run, keeping each benchmark's time per iteration for the
// ratios a program prints after it: the median when the run has repetitions, else the one
// measurement.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (run.error_occurred) {
                failed_ = true;
            } else if (run.run_type == Run::RT_Iteration && medians_.count(name) == 0) {
                times_[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times_[name] = run.GetAdjustedRealTime();
                medians_.insert(name);
            }
        }
    }

    // The benchmark's time per iteration in its own unit; none when it did not run.
    std::optional<double> time(const std::string& name) const {
        const auto found = times_.find(name);
        return found == times_.end() ? std::nullopt : std::optional<double>(found->second);
    }

    bool failed() const { return failed_; }

private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
    bool failed_ = false;
};
