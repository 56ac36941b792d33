// The points of the recorder's loop told to the work that follows its footage (the saved-replay saves,
// the clip hand-off, the storage round). Start-up registers each with the recorder, which tells them in
// the order they were given, on its own thread; the recorder itself only records.
#pragma once

namespace tickreel::recorder {

class PassListener {
public:
    virtual ~PassListener() = default;
    // Before the first pass.
    virtual void loop_started() {}
    // At the end of a pass, once its new segments are in the index; `recording` while a run exists.
    virtual void pass_ended(bool recording) { (void)recording; }
    // A recordings move or an update's install began to hold the recorder, whose run has stopped.
    virtual void held() {}
    // The loop ended and its run has stopped; not told while the recordings move.
    virtual void loop_ended() {}
};

}  // namespace tickreel::recorder
