// The browser module's entry points, shared by the module and the program that loads it.
// The program links no QtWebEngine: it reaches the view only through these.
#pragma once

class QString;
class QWidget;

struct BrowserEntries
{
    // A browser view for the preview window, with the program's page behaviour.
    QWidget *(*create)(QWidget *parent);
    // Qt Quick draws without OpenGL from now on; for a window system where no OpenGL
    // context can be made. Called before the first view is created.
    void (*useSoftwareRenderer)();
    // The encoding the view reads a page in that does not declare its own.
    void (*setDefaultTextEncoding)(QWidget *view, const QString &name);
    // While view shows previewFile, a relative request that the preview file's folder
    // cannot answer is answered from documentFolder; an empty documentFolder stops that.
    void (*setDocumentFolder)(QWidget *view, const QString &previewFile, const QString &documentFolder);
    // The editor's pages, shown from their pageUrl(): answered as in the encoding named.
    void (*setPages)(QWidget *view, const QString &previewFile, const QString &documentFile,
                     const QString &documentFolder, const QString &encoding);
};

// Exported by the module under this name.
#define QUILLARY_BROWSER_ENTRIES "quillary_browser_entries"
extern "C" const BrowserEntries *quillary_browser_entries();
