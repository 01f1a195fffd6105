#include "app/program.h"

#include "app/form2.h"
#include "editor/form1.h"
#include "search/search.h"
#include "preview/forming.h"
#include "preview/previewfile.h"
#include "wizards/form3.h"
#include "wizards/form5.h"

namespace {
Program *g_current = nullptr;
}

Program::Program()
{
    g_current = this;
    previewFile = std::make_unique<PreviewFile>();
    form1 = std::make_unique<Form1>();
    form2 = std::make_unique<Form2>();
    form3 = std::make_unique<Form3>();
    form5 = std::make_unique<Form5>();
    forming = std::make_unique<Forming>();
    search = std::make_unique<Search>();
    QObject::connect(form1.get(), &tk::Form::unloaded, search.get(), &Search::editorUnloaded);
    QObject::connect(previewFile.get(), &PreviewFile::writeFailed, form1.get(), &Form1::previewWriteFailed);
}

Program::~Program()
{
    // Windows first, while every instance they might call is still there.
    search.reset();
    for (tk::Form *f : {static_cast<tk::Form *>(forming.get()), static_cast<tk::Form *>(form5.get()),
                        static_cast<tk::Form *>(form3.get()), static_cast<tk::Form *>(form2.get()),
                        static_cast<tk::Form *>(form1.get())})
        f->discardWindow();
    forming.reset();
    form5.reset();
    form3.reset();
    form2.reset();
    form1.reset();
    previewFile.reset();
    if (g_current == this)
        g_current = nullptr;
}

Program *Program::current() { return g_current; }

Form1 &form1() { return *g_current->form1; }
Form2 &form2() { return *g_current->form2; }
Form3 &form3() { return *g_current->form3; }
Form5 &form5() { return *g_current->form5; }
Forming &forming() { return *g_current->forming; }
Search &search() { return *g_current->search; }
PreviewFile &previewFile() { return *g_current->previewFile; }
