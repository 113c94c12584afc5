// A card chooser installed through the host hook for the length of a test: it records
// what the dialog asked and answers as the test scripts it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_hooks.h"

namespace vedoro_test {

struct ChooserCall {
    std::string title;
    std::vector<std::pair<std::string, std::string>> entries;  // reader, card name
};

class ScriptedChooser {
  public:
    // answer gets the number of the call (0 first) and what was offered.
    using Answer = std::function<int(int call, const ChooserCall& offered)>;

    explicit ScriptedChooser(Answer answer) : answer_(std::move(answer)) {
        VedoroSetCardChooser(&ScriptedChooser::choose, this);
    }
    // Always the same answer.
    explicit ScriptedChooser(int index)
        : ScriptedChooser([index](int, const ChooserCall&) { return index; }) {}
    ~ScriptedChooser() { VedoroSetCardChooser(nullptr, nullptr); }
    ScriptedChooser(const ScriptedChooser&) = delete;
    ScriptedChooser& operator=(const ScriptedChooser&) = delete;

    const std::vector<ChooserCall>& calls() const { return calls_; }
    bool asked() const { return !calls_.empty(); }

  private:
    static int choose(void* context, const char* title, const VedoroCardEntry* entries, int count) {
        auto* self = static_cast<ScriptedChooser*>(context);
        ChooserCall call{title ? title : "", {}};
        for (int i = 0; i < count; ++i)
            call.entries.emplace_back(entries[i].reader, entries[i].cardName);
        self->calls_.push_back(call);
        return self->answer_(static_cast<int>(self->calls_.size()) - 1, call);
    }

    Answer answer_;
    std::vector<ChooserCall> calls_;
};

}  // namespace vedoro_test
