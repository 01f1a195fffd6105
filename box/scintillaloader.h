// Scintilla's document loader, as SCI_CREATELOADER hands it out: a document of its own,
// sized ahead for the text and collecting no undo, filled in pieces and then shown with
// SCI_SETDOCPOINTER. QScintilla installs no header for it, so its interface is declared
// here as the library lays it out: three virtual functions in this order. The class keeps
// the library's own name, in the global namespace as this Scintilla has it, so that it is
// the same type as the one the document derives from: a checker of dynamic types (the
// sanitizers' vptr check) then finds it among the document's bases.
#pragma once

#include <cstddef>

class ILoader
{
public:
    // Drops the loader's document, where it was never taken.
    virtual int Release() = 0;
    // Appends bytes; 0, or SC_STATUS_BADALLOC where there is no memory for them.
    virtual int AddData(const char *data, std::ptrdiff_t length) = 0;
    // The document, for SCI_SETDOCPOINTER; it then holds the loader's one reference.
    virtual void *ConvertToDocument() = 0;

protected:
    ~ILoader() = default;
};
