<htmlish>not a tag of HTML
