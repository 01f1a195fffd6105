// The program: its document, its preview file and its windows, one instance each, made and
// wired together here; the accessors below reach them for main and the tests.
#pragma once

#include "toolkit/commondialog.h"

#include <memory>

class Document;
class Form1;
class Form2;
class Form3;
class Form4;
class Form5;
class Forming;
class PreviewFile;
class Search;

// Owns the instances for one run. The running program has exactly one; each test
// makes a fresh one so it starts from a newly started program's state.
class Program
{
public:
    Program();
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    static Program *current();

    // The document the editor edits; made first, gone last.
    std::unique_ptr<Document> document;
    // The file and font dialog the editor and the Link Wizard share; keeps its settings
    // for the whole run.
    std::unique_ptr<tk::CommonDialog> commonDialog;
    // The preview file the editor keeps in step with its text.
    std::unique_ptr<PreviewFile> previewFile;
    std::unique_ptr<Form1> form1;
    std::unique_ptr<Form2> form2;
    std::unique_ptr<Form3> form3;
    std::unique_ptr<Form4> form4;
    std::unique_ptr<Form5> form5;
    std::unique_ptr<Forming> forming;
    // The last search, with the Find and Replace windows.
    std::unique_ptr<Search> search;
};

Document &document();
Form1 &form1();
Form2 &form2();
Form3 &form3();
Form4 &form4();
Form5 &form5();
Forming &forming();
Search &search();
PreviewFile &previewFile();
