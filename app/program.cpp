/*
 * Builds the object graph of one run and takes it apart again. Instances receive references to the
 * ones they work with, so the constructor makes them in dependency order: the document first, and
 * form1, the editor, after everything it uses. Signals then lead back to form1, which the other
 * windows are not given a reference to. The free functions at the end reach the instances through
 * g_current.
 */
#include "app/program.h"

#include "app/form2.h"
#include "document/document.h"
#include "editor/form1.h"
#include "insertion/keyqueue.h"
#include "search/search.h"
#include "preview/forming.h"
#include "preview/previewfile.h"
#include "wizards/form3.h"
#include "wizards/form4.h"
#include "wizards/form5.h"

namespace {
Program *g_current = nullptr;
}

Program::Program()
{
    // Set first, so that code run by the constructors below already finds current(); members not
    // yet made are null.
    g_current = this;
    document = std::make_unique<Document>();
    keys::KeyQueue::instance().follow(document.get());
    commonDialog = std::make_unique<tk::CommonDialog>();
    previewFile = std::make_unique<PreviewFile>(*document);
    search = std::make_unique<Search>(*document);
    forming = std::make_unique<Forming>(*document);
    form3 = std::make_unique<Form3>(*document, *commonDialog);
    form4 = std::make_unique<Form4>(*document, *commonDialog);
    form5 = std::make_unique<Form5>(*document);
    form1 = std::make_unique<Form1>(*document, *commonDialog, *previewFile, *search, *forming, *form3, *form4,
                                    *form5);
    form2 = std::make_unique<Form2>();
    QObject::connect(form1.get(), &tk::Form::unloaded, search.get(), &Search::editorUnloaded);
    // The other windows ask for the editor; showing it loads it afresh when it is closed.
    const auto showEditor = [this] { form1->show(); };
    QObject::connect(forming.get(), &Forming::editorWanted, form1.get(), showEditor);
    QObject::connect(form3.get(), &Form3::editorWanted, form1.get(), showEditor);
    QObject::connect(form4.get(), &Form4::editorWanted, form1.get(), showEditor);
    QObject::connect(form5.get(), &Form5::editorWanted, form1.get(), showEditor);
    QObject::connect(form2.get(), &Form2::editorWanted, form1.get(), showEditor);
    // Unlike showEditor, a search leaves a closed editor closed.
    QObject::connect(search.get(), &Search::editorWanted, form1.get(), [this] {
        if (form1->isLoaded())
            form1->show();
    });
    QObject::connect(previewFile.get(), &PreviewFile::writeFailed, form1.get(), &Form1::previewWriteFailed);
}

Program::~Program()
{
    // Windows first, while every instance they might call is still there.
    search.reset();
    // All these windows are discarded before the first of the forms is destroyed, the editor's
    // last.
    for (tk::Form *f : {static_cast<tk::Form *>(forming.get()), static_cast<tk::Form *>(form5.get()),
                        static_cast<tk::Form *>(form4.get()), static_cast<tk::Form *>(form3.get()),
                        static_cast<tk::Form *>(form2.get()), static_cast<tk::Form *>(form1.get())})
        f->discardWindow();
    forming.reset();
    form5.reset();
    form4.reset();
    form3.reset();
    form2.reset();
    form1.reset();
    previewFile.reset();
    commonDialog.reset();
    // The instances above were given references to the document, so it outlives them.
    document.reset();
    // With A made, then B, the end of A leaves g_current at B.
    if (g_current == this)
        g_current = nullptr;
}

Program *Program::current() { return g_current; }

// These accessors need a live Program; current() is the one that may return null.
Document &document() { return *g_current->document; }
Form1 &form1() { return *g_current->form1; }
Form2 &form2() { return *g_current->form2; }
Form3 &form3() { return *g_current->form3; }
Form4 &form4() { return *g_current->form4; }
Form5 &form5() { return *g_current->form5; }
Forming &forming() { return *g_current->forming; }
Search &search() { return *g_current->search; }
PreviewFile &previewFile() { return *g_current->previewFile; }
