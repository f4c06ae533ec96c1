// PulseAudio's threads (ALSA's pulse plugin starts them while the devices are listed) lock and
// allocate inside a library not built for ThreadSanitizer, which then reports races in it that
// are none. Only reports whose stacks run through PulseAudio are left out; read by
// ThreadSanitizer, and unused in any other build.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulsecommon\nrace:libpulse.so\n";
}
