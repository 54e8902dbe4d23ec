// The bits a process leaves out of what it creates: its umask. The window's
// web engine writes its files (local storage, caches, the HSTS list) with
// no mode of its own, so a process with a window creates everything private
// from before its engine starts. What reaches the technician's own folders
// and programs keeps the user's umask as before: an exported report, a
// folder made in the file chooser, a program or a file manager the
// workbench starts.
#pragma once

namespace vade {

// Notes the user's umask and makes the process's 077 for the rest of its
// life. Only the first call counts; make it before the engine, or anything
// else that creates files or starts programs, is running.
void keep_created_files_private();

// While one lives, the process is under the user's umask again; they nest,
// from any thread. Whatever the process creates or starts meanwhile gets the
// user's bits, so one is held only around the creation, the start or the
// dialog it is for. Without keep_created_files_private it changes nothing.
class UserCreationMask {
public:
    UserCreationMask();
    ~UserCreationMask();
    UserCreationMask(const UserCreationMask&) = delete;
    UserCreationMask& operator=(const UserCreationMask&) = delete;
};

} // namespace vade
