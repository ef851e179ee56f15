/*
 * Turns the drive list text into DriveList entries. ParseDriveList cuts the text into lines and
 * hands them to ParseLine, which takes words off the front and appends an entry once the whole
 * line has passed. The first problem ends the parse and clears the list, so callers do not see a
 * partial one.
 */
#include "sim/drive/DriveList.h"

#include "sim/drive/ModelBytes.h"

namespace sim {

const char kDefaultDriveList[] =
    "opal2 1 OPAL2-KIND1-PSID-000000000000001\n"
    "opalite 2 OPALITE-KIND2-PSID-0000000000002\n"
    "pyrite2 3 PYRITE2-KIND3-PSID-0000000000003\n";
// Leaves out the literal's terminating zero, which would otherwise be read as a fourth line and
// refused.
const uint32_t kDefaultDriveListLength = sizeof(kDefaultDriveList) - 1;

namespace {

struct SscName {
  const char *Name;
  uint8_t Ssc;
};
constexpr SscName kSscNames[] = {
    {"opal2", kSscOpal2}, {"opalite", kSscOpalite}, {"pyrite1", kSscPyrite1}, {"pyrite2", kSscPyrite2}};

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// The next word of the line [*At, End), or an empty one.
void NextWord(const char *Text, uint32_t *At, uint32_t End, uint32_t *Start, uint32_t *Length) {
  while (*At < End && IsBlank(Text[*At])) (*At)++;
  *Start = *At;
  while (*At < End && !IsBlank(Text[*At])) (*At)++;
  *Length = *At - *Start;
}

// Matches the whole word, which has no terminator of its own: "opal" fails because Name still has
// its '2', "opal2x" because Name has ended.
bool WordIs(const char *Word, uint32_t Length, const char *Name) {
  uint32_t I = 0;
  for (; I < Length; I++) {
    if (Name[I] == 0 || Name[I] != Word[I]) return false;
  }
  return Name[I] == 0;
}

const char *ParseLine(const char *Text, uint32_t At, uint32_t End, DriveList *List) {
  uint32_t S, N;
  NextWord(Text, &At, End, &S, &N);
  if (N == 0 || Text[S] == '#') return nullptr;
  DriveListEntry E;
  ModelZero(&E, sizeof(E));
  bool Known = false;
  for (const SscName &Name : kSscNames) {
    if (WordIs(Text + S, N, Name.Name)) {
      E.Ssc = Name.Ssc;
      Known = true;
    }
  }
  if (!Known) return "unknown SSC: opal2, opalite, pyrite1 or pyrite2";
  NextWord(Text, &At, End, &S, &N);
  if (N != 1 || Text[S] < '1' || Text[S] > '3') return "the kind is 1, 2 or 3";
  E.Kind = (uint32_t)(Text[S] - '0');
  NextWord(Text, &At, End, &S, &N);
  if (N != kMaxPinLength) return "a PSID has 32 characters";
  for (uint32_t I = 0; I < N; I++) {
    char C = Text[S + I];
    if (C < 0x21 || C > 0x7E) return "a PSID has printable characters only";
    E.Psid[I] = (uint8_t)C;
  }
  NextWord(Text, &At, End, &S, &N);
  if (N != 0) return "a line holds SSC, kind and PSID only";
  // This also keeps the append below in bounds: with kinds 1 to 3 and no repeats, Count cannot
  // pass kDriveListMax.
  for (uint32_t I = 0; I < List->Count; I++) {
    if (List->Drives[I].Kind == E.Kind) return "one drive per kind";
  }
  List->Drives[List->Count++] = E;
  return nullptr;
}

}  // namespace

const char *ParseDriveList(const char *Text, uint32_t Length, DriveList *List, uint32_t *Line) {
  ModelZero(List, sizeof(*List));
  *Line = 0;
  uint32_t At = 0;
  while (At < Length) {
    uint32_t End = At;
    while (End < Length && Text[End] != '\n') End++;
    // Drops the '\r' of a CRLF ending, which would otherwise count as a 33rd PSID character.
    uint32_t LineEnd = End > At && Text[End - 1] == '\r' ? End - 1 : End;
    (*Line)++;
    const char *Problem = ParseLine(Text, At, LineEnd, List);
    if (Problem != nullptr) {
      ModelZero(List, sizeof(*List));
      return Problem;
    }
    At = End + 1;
  }
  // Line is then the last line read, or 0 for empty text.
  if (List->Count == 0) return "no drive listed";
  return nullptr;
}

}  // namespace sim
