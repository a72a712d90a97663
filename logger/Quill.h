// The logger object: the state and behaviour of one `Quill` instance.
//
// This is the whole of what a host can do with the component, free of COM:
// the packaging layer turns each _Quill slot into one call here. Property gets
// and puts are named get_X / put_X after the interface; methods keep the
// interface's names. Logging lives in logger/, the settings and file members
// are defined in utilities/.
#pragma once

#include <cstdint>
#include <optional>

#include "alerts/Alerts.h"
#include "collector/CentralLog.h"
#include "host/HostServices.h"
#include "history/LogCalendar.h"
#include "history/WriteDecision.h"

namespace quillmark {

class LogFile;

constexpr int16_t AutomationTrue = -1;
constexpr int16_t AutomationFalse = 0;

class Quill {
 public:
  // The administrator's policy is read once, here: an object keeps the
  // policy it was made with.
  Quill(HostServices& host, EventRaiser& events) noexcept
      : host_(host),
        events_(events),
        policy_(host.ReadPolicy()),
        central_(host, policy_, LogFileName),
        alerts_(host, policy_.alerts, &central_) {}
  Quill(const Quill&) = delete;
  Quill& operator=(const Quill&) = delete;

  // --- properties of the log file (logger/Properties.cpp) ---
  Text get_LogFileName() const { return LogFileName; }
  void put_LogFileName(const Text& NameOfLogFile);
  int32_t get_MaximumLogFileSize() const noexcept { return MaximumLogFileSize; }
  void put_MaximumLogFileSize(int32_t Size) noexcept { MaximumLogFileSize = Size; }
  int16_t get_OverwriteLogFile() const noexcept { return OverwriteLogFile; }
  void put_OverwriteLogFile(int16_t TrueOrFalse) noexcept { OverwriteLogFile = TrueOrFalse; }
  int32_t get_SizeOfCurrentLogFile();
  int16_t get_DoesLogFileExist();
  int32_t DiskFreeSpace();

  // --- logging ---
  void WriteEventToLogFile(const Text& Data);  // logger/EventWriter.cpp
  void EndLogFileEvents();                     // logger/EndMarker.cpp
  void DeleteLogFile();                        // logger/LogRemoval.cpp

  // --- settings file (utilities/Settings.cpp); null pointer = null string ---
  Text get_INI_PathToINI() const;
  void put_INI_PathToINI(const Text& PathToINI);
  int32_t INI_WriteString(const Text* SectionName, const Text* keyname, const Text* WhatToWrite);
  Text INI_ReadString(const Text* SectionName, const Text* keyname);

  // --- path and file operations (utilities/PathOperations.cpp) ---
  Text StripPath(const Text& FullPath);
  int16_t DeleteToRecycleBin(const Text& FileName);

 private:
  // Shared routines (logger/Properties.cpp).
  Text QualifyPath(const Text& text) const;
  bool FileExists(const Text& path) const;
  void RefreshLogFileSize();
  Text LogVolumeRoot() const;
  // The free bytes of the volume of the log's drive, clamped to 32 bits;
  // none when the platform cannot say.
  std::optional<int32_t> FreeSpaceOfLogVolume();
  // The warning's test: the volume of the log that `log` holds open, asked
  // of the open file; without one (or where the file cannot tell), the
  // volume of the log's drive.
  bool FreeSpaceIsBelowMaximum(LogFile& log);

  void WriteLogEntry();                      // logger/EventWriter.cpp
  // In the turn, on the file `log` holds: what the decision of the write is
  // taken from, and the keeping of the file as it decided (false: refused).
  WriteFacts FactsInTurn(LogFile& log, bool overwrite);
  bool Keep(LogFile& log, const WriteDecision& decision, int64_t now);
  Text Header();                             // logger/EventWriter.cpp; without its line end
  Text EventLine(const Text& eventText);     // logger/EventWriter.cpp
  Text EndMarkerLine();                      // logger/EndMarker.cpp; without the empty lines
  // The time of a line, and the time and date of the header and the end
  // marker, as the policy has them (logger/EventWriter.cpp).
  Text LineTime();
  Text TimeAndDate();
  LogOptions Options() const noexcept;
  // History by the calendar (logger/CalendarHistory.cpp): the period of the
  // policy's kind that holds a moment (none when its local day is unknown),
  // and the keeping of the log's file under its period's name, with the
  // deletion of the kept files that are then due.
  std::optional<Period> PeriodOfMoment(std::optional<int64_t> moment);
  bool KeepForPeriod(LogFile& log, const Period& period, bool periodEnds, std::optional<int64_t> today);
  void ReportWriteFailure(int32_t number);   // logger/WriteFailure.cpp
  void WriteEndMarker();                     // logger/EndMarker.cpp

  HostServices& host_;
  EventRaiser& events_;
  const Policy policy_;
  // A copy of every line on disk and every silent alert to the collector
  // the policy names, if any.
  CentralLog central_;
  Alerts alerts_;

  // The object's state, in declaration order; every member starts zero/empty.
  Text PendingEventText;
  Text LogFileName;
  int32_t MaximumLogFileSize = 0;
  int32_t SizeOfCurrentLogFile = 0;
  int16_t OverwriteLogFile = AutomationFalse;
  int16_t LastErrorNumber = 0;

  // The local day of the moment last converted (logger/CalendarHistory.cpp).
  struct KnownDay {
    int64_t moment = -1;
    int64_t day = 0;
  };
  KnownDay dayKnown_;
};

}  // namespace quillmark
