// A module that carries nothing but a version block: the component folder and
// version of the host services are read from it in the tests.
extern "C" int QuillmarkVersionProbe() { return 1; }
